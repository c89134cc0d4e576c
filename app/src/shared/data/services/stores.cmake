# The app's credentials store (the desktop's keyring, or a machine-bound file) and the small
# platform-facing stores and links beside it.
find_package(Qt6Keychain REQUIRED)

target_sources(orvane_app_data PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/keyring_file_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_storage_service.cpp)
target_link_libraries(orvane_app_data PUBLIC Qt6Keychain::Qt6Keychain)
