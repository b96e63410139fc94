# What the account stores share: the account catalog, the account's own directory, save stamps.
add_library(tolmira_account_store STATIC ${CMAKE_CURRENT_LIST_DIR}/account_store.cpp)
target_link_libraries(tolmira_account_store PUBLIC tolmira_domain tolmira_file_ops PRIVATE tolmira_library tolmira_json_file tolmira_text)

# The blueprint commands; the store is configured after this directory and linked by name.
add_library(tolmira_blueprint_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/blueprint_commands.cpp)
target_link_libraries(tolmira_blueprint_commands PUBLIC tolmira_domain tolmira_json tolmira_command_table
                                                 PRIVATE tolmira_teacher_blueprints)
