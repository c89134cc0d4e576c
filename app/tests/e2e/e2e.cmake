# The whole app in its window (offscreen) against the real service in a lab of its own, clicked
# like a person would; its pictures go to <build>/screenshots. A recovery waits minutes for the
# service to call its session lost, so that case runs as an entry of its own, labelled "slow".
set(_e2e_recovery aNodeKilledAtTheRouterRecoversWhileTheHomeScreenStaysProtected)
app_lab_test(app_end_to_end_test SERVICE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_end_to_end_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../window_driver.h
  DEPS orvane_app_ui orvane_app_uiplugin
  ARGS aClickOnTheDialConnectsAndTheTimerCountsFromTheServicesConnectedTime aSecondClickDisconnects
  LABELS system lab
  TIMEOUT 600)
if(BUILD_TESTING)
  add_test(NAME app_end_to_end_test.recovery COMMAND app_end_to_end_test ${_e2e_recovery})
  set_tests_properties(app_end_to_end_test.recovery PROPERTIES LABELS "system;lab;slow" TIMEOUT 900
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()

# The account side through the lab's identity platform, in the same window.
app_lab_test(app_account_end_to_end_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_account_end_to_end_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../window_driver.h
  DEPS orvane_app_ui orvane_app_uiplugin orvane_app_testing
  LABELS system lab
  TIMEOUT 420)

# A first run through to every tab, against both the service's lab and the identity platform.
app_lab_test(app_journey_end_to_end_test SERVICE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_journey_end_to_end_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../window_driver.h
  DEPS orvane_app_ui orvane_app_uiplugin orvane_app_testing
  LABELS system lab
  TIMEOUT 600)
