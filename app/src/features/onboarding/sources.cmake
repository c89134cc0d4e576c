# The first-run screens' holders: the splash's start-up and its choice of the first screen, the
# consent to the data terms and the onboarding slides. Included at the end of
# app/CMakeLists.txt, after the targets it adds to.

target_sources(orvane_app_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/consent_cubit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/consent_state.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/onboarding_cubit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/onboarding_holders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/onboarding_state.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/splash_cubit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/splash_destination.cpp)
# The generated type registration includes each QML type's header by its bare name.
target_include_directories(orvane_app_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/presentation)

app_test(onboarding_cubits_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/presentation/onboarding_cubits_test.cpp
  DEPS orvane_app_ui orvane_app_testing)

# The first-run screens in Qt Quick Test, offscreen, in the app's window from a fresh profile.
app_quick_test(app_onboarding_screens_test DIR ${PROJECT_SOURCE_DIR}/app/tests/quick_onboarding
  SOURCES ${PROJECT_SOURCE_DIR}/app/tests/quick_onboarding/onboarding_quick_test_main.cpp
          ${PROJECT_SOURCE_DIR}/app/testing/scripted_session_repository.h)

# The first-run screens' pictures at 600, 800 and 1200 pixels wide.
app_screenshots(onboarding_screenshots TEST app_onboarding_screenshots
  SOURCES ${PROJECT_SOURCE_DIR}/app/tests/screenshots/onboarding_screenshots.cpp
          ${PROJECT_SOURCE_DIR}/app/testing/scripted_session_repository.h)
