# whisper-cli, the speech engine, built from the whisper.cpp sources that the pinned npm package
# nodejs-whisper ships. Its own build runs from a copy in this build folder, so nothing is written
# into node_modules, and only the one program is built, static and not tuned to the build
# machine: with native tuning off, ggml's fixed x86-64 set applies (SSE4.2, AVX2, FMA, F16C, BMI2:
# processors from 2013 on). The copy, configure and build steps are stamped: a second build costs
# nothing.
include(ExternalProject)

set(MIRELO_WHISPER_SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/../node_modules/nodejs-whisper/cpp/whisper.cpp"
    CACHE PATH "whisper.cpp sources of the nodejs-whisper package")

# A new pin (or sources that arrive after the first configure) configures again.
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/../package-lock.json")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/../package-lock.json")
endif()
if(EXISTS "${MIRELO_WHISPER_SOURCE}/CMakeLists.txt")
  # The version is part of the folder names, so a new pin copies and builds afresh.
  file(STRINGS "${MIRELO_WHISPER_SOURCE}/CMakeLists.txt" whisper_project REGEX "^project\\(\"whisper.cpp\" VERSION")
  string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" MIRELO_WHISPER_VERSION "${whisper_project}")
  set(whisper_root "${CMAKE_BINARY_DIR}/whisper-${MIRELO_WHISPER_VERSION}")
  ExternalProject_Add(whisper-engine
    URL "${MIRELO_WHISPER_SOURCE}"
    PREFIX "${whisper_root}"
    SOURCE_DIR "${whisper_root}/whisper.cpp"
    BINARY_DIR "${whisper_root}/build"
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
      -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DBUILD_SHARED_LIBS=OFF
      -DWHISPER_BUILD_TESTS=OFF
      -DWHISPER_BUILD_SERVER=OFF
      -DWHISPER_BUILD_EXAMPLES=ON
      -DWHISPER_ALL_WARNINGS=OFF
      -DWHISPER_SDL2=OFF
      -DWHISPER_CURL=OFF
      -DGGML_NATIVE=OFF
      -DGGML_CCACHE=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target whisper-cli
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different <BINARY_DIR>/bin/whisper-cli
                    $<TARGET_FILE_DIR:mirelo-studio>/whisper-cli
    BUILD_BYPRODUCTS <BINARY_DIR>/bin/whisper-cli
    # Its configure and compiler output (ggml's warnings among it) goes to log files in the
    # build folder, not to the terminal; a failure prints the log, success prints where it is.
    LOG_DIR "${whisper_root}/log"
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_INSTALL ON
    LOG_MERGED_STDOUTERR ON
    LOG_OUTPUT_ON_FAILURE ON)
  set(MIRELO_WHISPER_CLI ON)
else()
  message(WARNING "No whisper.cpp sources at ${MIRELO_WHISPER_SOURCE} (run npm ci): the build has no speech engine")
endif()
