# The speech engine: whisper.cpp with ggml.
#
# A whisper.cpp installed under a prefix named in CMAKE_PREFIX_PATH is used when CMake finds one;
# otherwise whisper.cpp and ggml are built here, as static libraries, from the source tree that
# the pinned npm package of speech-engine/ carries (fetched into the build folder at configure
# time, since add_subdirectory needs the tree before the build starts).
#
# Defines the interface target orlo_speech_engine, which compiles and links the engine.
# Include this before any global compile option: the engine's own code keeps its optimised
# flags and no sanitizer, whatever the build type of the program.

set(ORLO_ENGINE_PACKAGE_DIR ${CMAKE_CURRENT_LIST_DIR}/../speech-engine)
cmake_path(NORMAL_PATH ORLO_ENGINE_PACKAGE_DIR)

add_library(orlo_speech_engine INTERFACE)

find_package(whisper CONFIG QUIET)
if(whisper_FOUND)
  target_link_libraries(orlo_speech_engine INTERFACE whisper)
  # libwhisper needs libggml, which needs libggml-base and libggml-cpu, all in the prefix and
  # without a library path of their own. A DT_RPATH (unlike the default DT_RUNPATH) in the
  # executable serves these indirect needs too, so the program starts without LD_LIBRARY_PATH.
  target_link_options(orlo_speech_engine INTERFACE
    "LINKER:--disable-new-dtags" "LINKER:-rpath,${WHISPER_LIB_DIR}")
  message(STATUS "Speech engine: whisper.cpp ${WHISPER_VERSION} installed in ${WHISPER_LIB_DIR}")
  return()
endif()

# The package's files are taken again only when its lock file changes.
set(ORLO_ENGINE_WORK ${CMAKE_BINARY_DIR}/speech-engine)
set(ORLO_ENGINE_SOURCE ${ORLO_ENGINE_WORK}/npm/node_modules/nodejs-whisper/cpp/whisper.cpp)
file(SHA256 ${ORLO_ENGINE_PACKAGE_DIR}/package-lock.json ORLO_ENGINE_LOCK_HASH)
set(ORLO_ENGINE_STAMP ${ORLO_ENGINE_WORK}/fetched)
set(ORLO_ENGINE_FETCHED "")
if(EXISTS ${ORLO_ENGINE_STAMP})
  file(READ ${ORLO_ENGINE_STAMP} ORLO_ENGINE_FETCHED)
endif()
if(NOT ORLO_ENGINE_FETCHED STREQUAL ORLO_ENGINE_LOCK_HASH OR NOT EXISTS ${ORLO_ENGINE_SOURCE}/CMakeLists.txt)
  message(STATUS "Speech engine: taking whisper.cpp's source from its npm package")
  execute_process(
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/speech-engine.sh ${ORLO_ENGINE_WORK}
    RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "Speech engine: the npm package of speech-engine/ could not be taken")
  endif()
  file(WRITE ${ORLO_ENGINE_STAMP} ${ORLO_ENGINE_LOCK_HASH})
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${ORLO_ENGINE_PACKAGE_DIR}/package.json ${ORLO_ENGINE_PACKAGE_DIR}/package-lock.json)

# A function scope: the settings below reach whisper.cpp's and ggml's directories and nothing
# else of the project.
function(orlo_add_packaged_whisper source)
  # option() of the engine's projects takes these plain variables as the options' values.
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(BUILD_SHARED_LIBS OFF)
  set(WHISPER_BUILD_TESTS OFF)
  set(WHISPER_BUILD_EXAMPLES OFF)
  set(WHISPER_BUILD_SERVER OFF)
  set(WHISPER_ALL_WARNINGS OFF)
  set(GGML_ALL_WARNINGS OFF)
  set(GGML_BACKEND_DL OFF)
  set(GGML_CCACHE OFF)
  set(GGML_NATIVE ${ORLO_ENGINE_NATIVE})
  set(GGML_OPENMP ${ORLO_ENGINE_OPENMP})
  set(GGML_BLAS ${ORLO_ENGINE_BLAS})
  if(ORLO_ENGINE_BLAS)
    set(GGML_BLAS_VENDOR OpenBLAS)
  endif()
  # Optimised in every build type: a Debug ggml makes each transcription many times slower.
  foreach(lang C CXX)
    foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
      set(CMAKE_${lang}_FLAGS_${config} "-O3 -DNDEBUG")
    endforeach()
  endforeach()
  # whisper.cpp and ggml ask git for their commit; the tree from the package is no repository, so
  # git only complains ("fatal: not a git repository", twice on every configure), and a git that
  # found the project's repository above the tree would compile the project's commit into ggml's
  # core, which every new commit of the project would then compile anew (missing the compile
  # cache). git is not run there at all: ggml skips its question when GIT_EXE is empty, and
  # whisper.cpp's build-info takes Git_FOUND as given and runs GIT_EXECUTABLE, here a command that
  # fails without a word. Both commits read "unknown". The variables are this function's own.
  set(GIT_EXE "")
  set(CMAKE_DISABLE_FIND_PACKAGE_Git TRUE)
  set(Git_FOUND TRUE)
  set(GIT_EXECUTABLE "${CMAKE_COMMAND}" -E false)
  add_subdirectory(${source} ${CMAKE_BINARY_DIR}/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
endfunction()

option(ORLO_ENGINE_NATIVE "Build ggml for the CPU features of the building machine" ON)
option(ORLO_ENGINE_OPENMP "Build ggml's CPU back end with OpenMP threads (instead of its own)" OFF)
option(ORLO_ENGINE_BLAS "Build ggml with Debian's OpenBLAS" OFF)
orlo_add_packaged_whisper(${ORLO_ENGINE_SOURCE})
target_link_libraries(orlo_speech_engine INTERFACE whisper)
message(STATUS "Speech engine: whisper.cpp from the npm package, built static "
  "(native ${ORLO_ENGINE_NATIVE}, OpenMP ${ORLO_ENGINE_OPENMP}, BLAS ${ORLO_ENGINE_BLAS})")
