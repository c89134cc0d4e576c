/*
 * Maps failures to translatable titles and messages for the user. Only tunnel failures get a
 * message for their kind; every other failure, and the unknown kind, gets the generic fallback
 * text. Each text is looked up at the time of the call, so it follows the translation loaded then.
 */
#include "core/localization/failure_texts.h"

#include <QCoreApplication>

namespace failure_texts {

namespace {

// All strings share the FailureTexts translation context.
QString tr(const char* text) { return QCoreApplication::translate("FailureTexts", text); }

QString messageOf(TunnelFailureKind kind) {
  switch (kind) {
    case TunnelFailureKind::catalog:
      return tr("Couldn't load the server list. Check your connection and try again.");
    case TunnelFailureKind::node:
      return tr("This location isn't available right now. Please choose another one.");
    case TunnelFailureKind::access:
      return tr("The server didn't grant access. Please try again in a moment.");
    case TunnelFailureKind::start:
      return tr("The VPN couldn't start on this device. Please try again.");
    case TunnelFailureKind::profileStuck:
      return tr(
          "Your device's VPN settings stopped responding. Remove the Orvane VPN "
          "configuration in Settings → VPN, or restart the device, then connect again.");
    case TunnelFailureKind::serviceUnavailable:
      return tr(
          "The Orvane VPN tunnel service isn't running. Restart your computer, or "
          "reinstall Orvane VPN if this keeps happening.");
    case TunnelFailureKind::extensionApproval:
      return tr(
          "Orvane VPN needs your permission to add its VPN component. Open System "
          "Settings → General → Login Items & Extensions → Network Extensions, turn on "
          "Orvane VPN, then connect again.");
    case TunnelFailureKind::extensionDisabled:
      return tr(
          "Orvane VPN's VPN component is turned off. Open System Settings → General → "
          "Login Items & Extensions → Network Extensions, turn on Orvane VPN, then "
          "connect again.");
    case TunnelFailureKind::moveToApplications:
      return tr(
          "Move Orvane VPN to the Applications folder and open it from there — macOS "
          "adds the VPN component only for apps in Applications.");
    case TunnelFailureKind::permission:
      return tr("The VPN configuration wasn't allowed. Connect again and choose Allow.");
    case TunnelFailureKind::handshake:
      return tr(
          "The server isn't responding on this network. Try again or switch to another "
          "network.");
    case TunnelFailureKind::dns:
      return tr("The VPN connected, but its DNS isn't responding. Please try again.");
    case TunnelFailureKind::clock:
      return tr(
          "Your device's date and time look wrong. Turn on automatic date and time and "
          "try again.");
    case TunnelFailureKind::offline:
      return tr("No internet connection. Check your network and try again.");
    case TunnelFailureKind::lost:
      return tr(
          "Your VPN connection dropped. If Kill Switch is on, your internet stays "
          "blocked until you connect again or turn Kill Switch off in Settings.");
    // unknown, and any value not listed above, leaves the switch and gets the generic text below.
    case TunnelFailureKind::unknown:
      break;
  }
  return tr("Something went wrong. Please try again.");
}

}  // namespace

QString title(const Failure& failure) {
  const auto* tunnel = std::get_if<TunnelFailure>(&failure);
  // Only the lost kind changes the title; every other failure, tunnel or not, gets the
  // failed-connection title.
  return tunnel && tunnel->kind == TunnelFailureKind::lost ? tr("Connection lost")
                                                           : tr("Couldn't connect");
}

QString message(const Failure& failure) {
  const auto* tunnel = std::get_if<TunnelFailure>(&failure);
  // A failure that is not a tunnel failure gets no support code here.
  if (!tunnel) return messageOf(TunnelFailureKind::unknown);
  QString text = messageOf(tunnel->kind);
  if (!tunnel->supportCode().isEmpty()) {
    // The code follows a blank line, as in "<message>\n\nSupport code: <code>"; with an empty code
    // nothing is added.
    text += QStringLiteral("\n\n") + tr("Support code: %1").arg(tunnel->supportCode());
  }
  return text;
}

// Shares the catalog kind's text, so both read the same in every language.
QString serverListUnavailable() { return messageOf(TunnelFailureKind::catalog); }

QString choiceNotSaved() {
  return tr(
      "Your choice couldn't be saved. Check that your home folder isn't full or "
      "read-only, then try again.");
}

}  // namespace failure_texts
