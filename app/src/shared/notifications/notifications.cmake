# Desktop notifications about the tunnel, over D-Bus. Included at the end of
# app/CMakeLists.txt, after the targets it adds to.

find_package(Qt6 REQUIRED COMPONENTS DBus)
target_sources(orvane_app_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/connection_notice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_notifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_notifications.cpp)
target_link_libraries(orvane_app_ui PUBLIC Qt6::DBus)

# dunst draws its notices on X, so the test runs on a virtual display.
app_test(desktop_notifications_test XVFB
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_notifications_test.cpp
          ${PROJECT_SOURCE_DIR}/app/testing/private_session_bus.h
          ${PROJECT_SOURCE_DIR}/app/testing/scripted_repositories.h
  DEPS orvane_app_ui orvane_app_testing
  LABELS app system)
