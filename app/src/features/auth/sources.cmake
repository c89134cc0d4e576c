# The sign-in screens' holders and the reading of sign-in links handed to the app from
# outside. Included at the end of app/CMakeLists.txt, after the targets it adds to.

target_sources(orvane_app_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sign_in_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/auth_form_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/auth_holders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/email_validator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/login_cubit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/login_state.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/magic_link_state.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/register_state.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/reset_password_state.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/magic_link_cubit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/register_cubit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/reset_password_cubit.cpp)
# The generated type registration includes each QML type's header by its bare name.
target_include_directories(orvane_app_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/presentation)

app_test(auth_cubits_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/presentation/auth_cubits_test.cpp
          ${PROJECT_SOURCE_DIR}/app/testing/scripted_session_repository.h
  DEPS orvane_app_ui orvane_app_testing)
app_test(sign_in_link_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sign_in_link_test.cpp
  DEPS orvane_app_ui)

if(BUILD_TESTING)
  # The sign-in screens in Qt Quick Test, offscreen, in the app's window over a scripted account.
  set(auth_quick_dir ${PROJECT_SOURCE_DIR}/app/tests/quick_auth)
  add_executable(app_auth_screens_test ${auth_quick_dir}/auth_quick_test_main.cpp
                                       ${PROJECT_SOURCE_DIR}/app/testing/scripted_session_repository.h)
  set_target_properties(app_auth_screens_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(app_auth_screens_test PRIVATE ${APP_WARNINGS})
  target_link_libraries(app_auth_screens_test PRIVATE orvane_app_ui orvane_app_uiplugin
                        orvane_app_testing Qt6::QuickTest)
  add_test(NAME app_auth_screens_test COMMAND app_auth_screens_test -input ${auth_quick_dir})
  set_tests_properties(app_auth_screens_test PROPERTIES LABELS app TIMEOUT 120
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()

if(BUILD_TESTING)
  # The sign-in screens' pictures at 600, 800 and 1200 pixels wide under Xvfb, saved in <build>/screenshots.
  add_executable(auth_screenshots ${PROJECT_SOURCE_DIR}/app/tests/screenshots/auth_screenshots.cpp
                                  ${PROJECT_SOURCE_DIR}/app/testing/scripted_session_repository.h)
  set_target_properties(auth_screenshots PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(auth_screenshots PRIVATE ${APP_WARNINGS})
  target_link_libraries(auth_screenshots PRIVATE orvane_app_ui orvane_app_uiplugin
                        orvane_app_testing Qt6::Test)
  add_test(NAME app_auth_screenshots
           COMMAND xvfb-run -a -s "-screen 0 1600x1200x24"
                   $<TARGET_FILE:auth_screenshots> ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(app_auth_screenshots PROPERTIES LABELS app TIMEOUT 180
                       ENVIRONMENT "QT_QPA_PLATFORM=xcb")
endif()
