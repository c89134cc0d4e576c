# The whole app in its window (offscreen) against the real service in a lab of its own, clicked
# like a person would; its pictures go to <build>/screenshots. A recovery waits minutes for the
# service to call its session lost, so that case runs as an entry of its own, labelled "slow".
if(BUILD_TESTING)
  set(_e2e_recovery aNodeKilledAtTheRouterRecoversWhileTheHomeScreenStaysProtected)
  app_test(app_end_to_end_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_end_to_end_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../integration/sandboxed_service.cpp
    DEPS orvane_app_ui orvane_app_uiplugin
    ARGS aClickOnTheDialConnectsAndTheTimerCountsFromTheServicesConnectedTime aSecondClickDisconnects
    LABELS system lab
    TIMEOUT 600)
  add_test(NAME app_end_to_end_test.recovery COMMAND app_end_to_end_test ${_e2e_recovery})
  set_tests_properties(app_end_to_end_test.recovery PROPERTIES LABELS "system;lab;slow" TIMEOUT 900
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  target_include_directories(app_end_to_end_test PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR}/../integration)
  target_compile_definitions(app_end_to_end_test PRIVATE
    ORVANESVC_PATH="$<TARGET_FILE:orvanesvc>"
    SANDBOX_PATH="${PROJECT_SOURCE_DIR}/lab/service-sandbox"
    LABCTL_PATH="${PROJECT_SOURCE_DIR}/lab/labctl"
    LAB_BUILD_DIR="${CMAKE_BINARY_DIR}"
    LAB_CA_PATH="${PROJECT_SOURCE_DIR}/lab/api/ca/ca.pem"
    SCREENSHOTS_DIR="${CMAKE_BINARY_DIR}/screenshots")
  add_dependencies(app_end_to_end_test orvanesvc lab_seal)

  # The account side through the lab's identity platform, in the same window.
  app_test(app_account_end_to_end_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_account_end_to_end_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/window_driver.h
    DEPS orvane_app_ui orvane_app_uiplugin orvane_app_testing
    LABELS system lab
    TIMEOUT 420)
  target_include_directories(app_account_end_to_end_test PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR}/../integration)
  target_compile_definitions(app_account_end_to_end_test PRIVATE
    LABCTL_PATH="${PROJECT_SOURCE_DIR}/lab/labctl"
    LAB_BUILD_DIR="${CMAKE_BINARY_DIR}")
endif()
