# Runs the logo tool TOOL from a folder of its own under FOLDER, beside a qt.conf that sends
# Qt's plugins to a folder that does not exist, and requires the logo the build copied, LOGO.
string(RANDOM LENGTH 8 run)
set(folder ${FOLDER}/${run})
file(MAKE_DIRECTORY ${folder})
file(COPY ${TOOL} DESTINATION ${folder})
get_filename_component(tool_name ${TOOL} NAME)
file(WRITE ${folder}/qt.conf "[Paths]\nPlugins = ${folder}/no-plugins\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=QT_PLUGIN_PATH --unset=QT_QPA_PLATFORM_PLUGIN_PATH --unset=QT_QPA_PLATFORM
    --unset=DISPLAY --unset=WAYLAND_DISPLAY ${folder}/${tool_name} ${folder}/qt-logo.png
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
file(READ ${LOGO} expected HEX)
if(EXISTS ${folder}/qt-logo.png)
  file(READ ${folder}/qt-logo.png copied HEX)
endif()
file(REMOVE_RECURSE ${folder})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the tool failed without platform plugins (${result}): ${output}")
endif()
if(NOT copied STREQUAL expected)
  message(FATAL_ERROR "the tool copied something other than the build's logo")
endif()
