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

if(BUILD_TESTING)
  # The first-run screens in Qt Quick Test, offscreen, in the app's window from a fresh profile.
  set(onboarding_quick_dir ${PROJECT_SOURCE_DIR}/app/tests/quick_onboarding)
  add_executable(app_onboarding_screens_test ${onboarding_quick_dir}/onboarding_quick_test_main.cpp
                 ${PROJECT_SOURCE_DIR}/app/testing/scripted_session_repository.h)
  set_target_properties(app_onboarding_screens_test PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(app_onboarding_screens_test PRIVATE ${APP_WARNINGS})
  target_link_libraries(app_onboarding_screens_test PRIVATE orvane_app_ui orvane_app_uiplugin
                        orvane_app_testing Qt6::QuickTest)
  add_test(NAME app_onboarding_screens_test
           COMMAND app_onboarding_screens_test -input ${onboarding_quick_dir})
  set_tests_properties(app_onboarding_screens_test PROPERTIES LABELS app TIMEOUT 120
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

  # The first-run screens' pictures at 600, 800 and 1200 pixels wide under Xvfb, saved in
  # <build>/screenshots.
  add_executable(onboarding_screenshots
                 ${PROJECT_SOURCE_DIR}/app/tests/screenshots/onboarding_screenshots.cpp
                 ${PROJECT_SOURCE_DIR}/app/testing/scripted_session_repository.h)
  set_target_properties(onboarding_screenshots PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(onboarding_screenshots PRIVATE ${APP_WARNINGS})
  target_link_libraries(onboarding_screenshots PRIVATE orvane_app_ui orvane_app_uiplugin
                        orvane_app_testing Qt6::Test)
  add_test(NAME app_onboarding_screenshots
           COMMAND xvfb-run -a -s "-screen 0 1600x1200x24"
                   $<TARGET_FILE:onboarding_screenshots> ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(app_onboarding_screenshots PROPERTIES LABELS app TIMEOUT 180
                       ENVIRONMENT "QT_QPA_PLATFORM=xcb")
endif()
