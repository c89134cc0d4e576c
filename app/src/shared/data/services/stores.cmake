# The app's credentials store (the desktop's keyring, or a machine-bound file) and the small
# platform-facing stores and links beside it.
find_package(Qt6Keychain REQUIRED)

find_package(Qt6 REQUIRED COMPONENTS Gui)

# The version text's parts; a release build sets its own build number.
set(ORVANE_BUILD_NUMBER "0" CACHE STRING "The app's build number, shown after its version")

set(stores_repositories ${CMAKE_CURRENT_LIST_DIR}/../repositories)
target_sources(orvane_app_data PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/external_links_impl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keyring_file_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/legal_links_impl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_storage_service.cpp
  ${stores_repositories}/app_info_repository_impl.cpp
  ${stores_repositories}/app_state_repository_impl.cpp)
set_source_files_properties(${stores_repositories}/app_info_repository_impl.cpp PROPERTIES
  COMPILE_DEFINITIONS "ORVANE_APP_VERSION=\"${PROJECT_VERSION}\";ORVANE_BUILD_NUMBER=\"${ORVANE_BUILD_NUMBER}\"")
# Links open through the desktop (QDesktopServices).
target_link_libraries(orvane_app_data PUBLIC Qt6Keychain::Qt6Keychain Qt6::Gui)

app_test(local_stores_test SOURCES ${stores_repositories}/local_stores_test.cpp
         DEPS orvane_app_data LABELS app unit)
app_test(secure_storage_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/secure_storage_service_test.cpp
         DEPS orvane_app_data LABELS app unit)
app_test(keyring_file_store_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/keyring_file_store_test.cpp
         DEPS orvane_app_data LABELS app unit)

if(BUILD_TESTING)
  # One run of the secure store per process, for the keyring test to start again and again.
  add_executable(secure_store_tool ${CMAKE_CURRENT_LIST_DIR}/secure_store_tool.cpp)
  set_target_properties(secure_store_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(secure_store_tool PRIVATE ${APP_WARNINGS})
  target_link_libraries(secure_store_tool PRIVATE orvane_app_data)
endif()
app_test(secure_storage_keyring_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secure_storage_keyring_test.cpp
  DEPS orvane_app_data LABELS app system TIMEOUT 180)
if(BUILD_TESTING)
  target_compile_definitions(secure_storage_keyring_test PRIVATE
    SECURE_STORE_TOOL="$<TARGET_FILE:secure_store_tool>")
  add_dependencies(secure_storage_keyring_test secure_store_tool)
endif()
