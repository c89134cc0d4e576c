# The account side: the identity-platform client, the session repository, the cloud functions and
# the account state. Included at the end of app/CMakeLists.txt, after the libraries it adds to.

target_sources(orvane_app_data PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../../domain/account.cpp)
