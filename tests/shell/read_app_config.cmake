# Prints what the build reads from an application configuration, one
# "name=value" line each, for the shell's unit tests:
#   cmake -DMODULE=<OrvelAppConfig.cmake> -DAPP_JSON=<app.json> -P read_app_config.cmake
include(${MODULE})
orvel_read_app_config(${APP_JSON} READ)
message("page_dir=${READ_PAGE_DIR}")
message("window_icon=${READ_WINDOW_ICON}")
