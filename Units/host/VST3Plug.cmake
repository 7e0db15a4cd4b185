# VST3 hosting (Windows builds): the module list, class information,
# TVST3Plugin's life cycle, processing, its state, preset files and program
# list. Included by CMakeLists.txt.
target_sources(pelorin_plughost PRIVATE
  VST3Plug.cpp
  VST3PlugProcess.cpp
  VST3PlugState.cpp
  VST3PlugEditor.cpp
)
# The preset folders are the shell's special folders.
target_link_libraries(pelorin_plughost PUBLIC shell32)
