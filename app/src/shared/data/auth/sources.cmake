# The account side: the identity-platform client, the session repository, the cloud functions and
# the account state. Included at the end of app/CMakeLists.txt, after the libraries it adds to.

# Deployment settings; the defaults are those of the lab of the default name on this machine
# (lab/labctl up, then lab/labctl identity up and lab/labctl analytics up).
set(ORVANE_IDENTITY_API_KEY "lab-identity-web-api-key-0000000000000" CACHE STRING
    "The identity platform's web API key")
set(ORVANE_IDENTITY_ACCOUNTS_BASE "http://127.0.0.1:9099/identitytoolkit.googleapis.com/v1"
    CACHE STRING "The identity platform's account endpoint base (…/v1)")
set(ORVANE_IDENTITY_TOKEN_ENDPOINT "http://127.0.0.1:9099/securetoken.googleapis.com/v1/token"
    CACHE STRING "The identity platform's secure-token endpoint (…/v1/token)")
set(ORVANE_CLOUD_FUNCTIONS_BASE "https://127.0.0.1:9443" CACHE STRING
    "The operator's cloud-functions base URL")
set(ORVANE_CLOUD_FUNCTIONS_CA_FILE "${PROJECT_SOURCE_DIR}/lab/api/ca/ca.pem" CACHE STRING
    "PEM authorities trusted for the cloud functions; empty for the system's")
set(ORVANE_WEBSITE "http://www.example.com" CACHE STRING "The operator's website")
set(ORVANE_ANALYTICS_MEASUREMENT_ID "G-ORVANELAB0" CACHE STRING
    "The analytics stream's measurement id")
set(ORVANE_ANALYTICS_API_SECRET "lab-analytics-secret-0" CACHE STRING
    "The analytics stream's Measurement Protocol API secret")
set(ORVANE_ANALYTICS_COLLECTOR_BASE "https://127.0.0.1:9444" CACHE STRING
    "The analytics collection endpoint's base URL (batches go to …/mp/collect)")
set(ORVANE_ANALYTICS_CA_FILE "${PROJECT_SOURCE_DIR}/lab/api/ca/ca.pem" CACHE STRING
    "PEM authorities trusted for the analytics collector; empty for the system's")
configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/deployment_settings.h @ONLY)

set(account_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(orvane_app_data PRIVATE
  ${account_dir}/../../domain/account.cpp
  ${account_dir}/auth_errors.cpp
  ${account_dir}/endpoints.cpp
  ${account_dir}/firebase_auth_rest_client.cpp
  ${account_dir}/firebase_session.cpp
  ${account_dir}/http_post.cpp
  ${account_dir}/../session/account_record.cpp
  ${account_dir}/../session/cloud_functions_client.cpp
  ${account_dir}/../session/session_repository_impl.cpp)
target_include_directories(orvane_app_data PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)

target_sources(orvane_app_ui PRIVATE
  ${account_dir}/../../../features/account/presentation/account_cubit.cpp
  ${account_dir}/../../../features/account/presentation/account_cubit.h
  ${account_dir}/../../../features/account/presentation/account_state.h)

if(BUILD_TESTING)
  app_test(identity_model_test
    SOURCES ${account_dir}/identity_model_test.cpp
    DEPS orvane_app_data)

  # Against the lab's identity platform (lab/labctl identity up), on this machine's loopback.
  set(identity_client_test_layer orvane_app_data)
  set(session_repository_test_layer orvane_app_ui)  # the account state holder
  foreach(suite identity_client_test session_repository_test)
    app_lab_test(${suite}
      SOURCES ${PROJECT_SOURCE_DIR}/app/tests/integration/${suite}.cpp
              ${PROJECT_SOURCE_DIR}/app/tests/integration/identity_lab.h
              ${PROJECT_SOURCE_DIR}/app/testing/scripted_repositories.h
      DEPS ${${suite}_layer} orvane_app_testing
      LABELS system lab
      TIMEOUT 300)
  endforeach()
endif()
