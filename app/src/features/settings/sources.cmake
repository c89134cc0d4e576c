# The settings screen's holders (settings, protocol chooser, rating sheet), their tests, the
# screen's Qt Quick test and its pictures. Included at the end of app/CMakeLists.txt, after the
# targets it adds to.

target_sources(orvane_app_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/protocol_cubit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/protocol_state.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/rate_app_cubit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/rate_app_state.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_cubit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_holders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_state.h)
# The generated type registration includes each QML type's header by its bare name; the
# account's holder is the screen's too.
target_include_directories(orvane_app_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation
  ${PROJECT_SOURCE_DIR}/app/src/features/account/presentation)

app_test(settings_cubits_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_cubits_test.cpp
          ${PROJECT_SOURCE_DIR}/app/testing/scripted_diagnostics_repository.h
          ${PROJECT_SOURCE_DIR}/app/testing/scripted_repositories.h
  DEPS orvane_app_ui orvane_app_testing)

# The settings screen in Qt Quick Test, offscreen, in the app's window over a scripted account,
# log export and tunnel service.
set(settings_quick_dir ${PROJECT_SOURCE_DIR}/app/tests/quick_settings)
set(settings_app_sources ${settings_quick_dir}/settings_app.h
    ${PROJECT_SOURCE_DIR}/app/testing/scripted_diagnostics_repository.h
    ${PROJECT_SOURCE_DIR}/app/testing/scripted_session_repository.h)
app_quick_test(app_settings_screens_test DIR ${settings_quick_dir}
  SOURCES ${settings_quick_dir}/settings_quick_test_main.cpp ${settings_app_sources})

# The settings screens' pictures at 600, 800 and 1200 pixels wide.
app_screenshots(settings_screenshots TEST app_settings_screenshots
  SOURCES ${PROJECT_SOURCE_DIR}/app/tests/screenshots/settings_screenshots.cpp
          ${settings_app_sources}
  INCLUDES ${settings_quick_dir})
