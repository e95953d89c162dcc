# What the application configuration says about the build: the folder of the
# page files and the bundle icons, both relative to the folder that holds the
# configuration file. The build embeds what the file names, so the file and
# the program cannot tell different stories.
#
# orvel_read_app_config(<app.json> <prefix>) sets, in the caller's scope:
#   <prefix>_PAGE_DIR      the page folder, absolute
#   <prefix>_PAGE_FILES    its index.html, app.js and style.css
#   <prefix>_BUNDLE_ICONS  the bundle icons, absolute, in the file's order
#   <prefix>_WINDOW_ICON   the bundle icon the window shows; empty when none fits
# A configuration without these values, or one that lists an icon that is not
# there, stops the configure step with a message that says which.

# The largest side of a window icon. Desktops show a window's icon at up to
# 128 pixels, and an X server without its big-requests extension refuses a
# property over 256 KiB, which the 64 Ki pixels of a 256-pixel image just pass.
set(ORVEL_WINDOW_ICON_MAX_SIDE 128)

# The width and height of a PNG image from its header, or nothing (an empty
# width) when the file is not a PNG image.
function(orvel_png_size file width_var height_var)
  set(${width_var} "" PARENT_SCOPE)
  file(READ ${file} header LIMIT 24 HEX)
  string(LENGTH "${header}" header_length)
  if(header_length LESS 48 OR NOT header MATCHES "^89504e470d0a1a0a........49484452")
    return()
  endif()
  string(SUBSTRING "${header}" 32 8 width_hex)
  string(SUBSTRING "${header}" 40 8 height_hex)
  math(EXPR width "0x${width_hex}")
  math(EXPR height "0x${height_hex}")
  set(${width_var} ${width} PARENT_SCOPE)
  set(${height_var} ${height} PARENT_SCOPE)
endfunction()

function(orvel_read_app_config json_file prefix)
  if(NOT EXISTS ${json_file})
    message(FATAL_ERROR "the application configuration ${json_file} is not there")
  endif()
  file(READ ${json_file} json)
  get_filename_component(config_dir ${json_file} DIRECTORY)

  string(JSON page_dir ERROR_VARIABLE error GET "${json}" build frontendDist)
  if(error)
    message(FATAL_ERROR "${json_file}: no page folder (build.frontendDist): ${error}")
  endif()
  cmake_path(ABSOLUTE_PATH page_dir BASE_DIRECTORY ${config_dir} NORMALIZE)
  string(REGEX REPLACE "/$" "" page_dir "${page_dir}")

  string(JSON icon_count ERROR_VARIABLE error LENGTH "${json}" bundle icon)
  if(error)
    message(FATAL_ERROR "${json_file}: no bundle icon list (bundle.icon): ${error}")
  endif()
  set(icons "")
  set(window_icon "")
  set(window_icon_side 0)
  if(icon_count GREATER 0)
    math(EXPR last "${icon_count} - 1")
    foreach(at RANGE ${last})
      string(JSON icon ERROR_VARIABLE error GET "${json}" bundle icon ${at})
      if(error)
        message(FATAL_ERROR "${json_file}: bundle icon ${at}: ${error}")
      endif()
      cmake_path(ABSOLUTE_PATH icon BASE_DIRECTORY ${config_dir} NORMALIZE)
      if(NOT EXISTS ${icon} OR IS_DIRECTORY ${icon})
        message(FATAL_ERROR "${json_file} lists the bundle icon ${icon}, which is not there")
      endif()
      list(APPEND icons ${icon})
      # The window takes the largest PNG image that fits; the first of equals.
      orvel_png_size(${icon} width height)
      if(width)
        set(side ${width})
        if(height GREATER side)
          set(side ${height})
        endif()
        if(side LESS_EQUAL ORVEL_WINDOW_ICON_MAX_SIDE AND side GREATER window_icon_side)
          set(window_icon ${icon})
          set(window_icon_side ${side})
        endif()
      endif()
    endforeach()
  endif()

  set(${prefix}_PAGE_DIR ${page_dir} PARENT_SCOPE)
  set(${prefix}_PAGE_FILES ${page_dir}/index.html ${page_dir}/app.js ${page_dir}/style.css PARENT_SCOPE)
  set(${prefix}_BUNDLE_ICONS ${icons} PARENT_SCOPE)
  set(${prefix}_WINDOW_ICON ${window_icon} PARENT_SCOPE)
endfunction()
