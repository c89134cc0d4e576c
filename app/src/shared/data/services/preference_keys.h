#pragma once

// Every key the app keeps in its preferences, in one place.
namespace preference_keys {

inline constexpr auto onboardingCompleted = "onboarding_completed";
inline constexpr auto consentAccepted = "consent_accepted";
inline constexpr auto killSwitch = "kill_switch";
inline constexpr auto autoConnect = "auto_connect";
inline constexpr auto notifications = "notifications";
inline constexpr auto protocol = "protocol";
inline constexpr auto selectedServer = "selected_server";
inline constexpr auto favoriteServers = "favorite_servers";
inline constexpr auto analyticsClientId = "analytics_client_id";

}  // namespace preference_keys
