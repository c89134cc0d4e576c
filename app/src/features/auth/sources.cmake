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

# The sign-in screens in Qt Quick Test, offscreen, in the app's window over a scripted account.
app_quick_test(app_auth_screens_test DIR ${PROJECT_SOURCE_DIR}/app/tests/quick_auth
  SOURCES ${PROJECT_SOURCE_DIR}/app/tests/quick_auth/auth_quick_test_main.cpp
          ${PROJECT_SOURCE_DIR}/app/testing/scripted_session_repository.h
          ${PROJECT_SOURCE_DIR}/app/testing/scripted_account_app.h)

# The sign-in screens' pictures at 600, 800 and 1200 pixels wide.
app_screenshots(auth_screenshots TEST app_auth_screenshots
  SOURCES ${PROJECT_SOURCE_DIR}/app/tests/screenshots/auth_screenshots.cpp
          ${PROJECT_SOURCE_DIR}/app/testing/scripted_session_repository.h
          ${PROJECT_SOURCE_DIR}/app/testing/scripted_account_app.h)
