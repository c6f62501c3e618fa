# The message catalogue: tools/catgen.cpp turns src/catalogue/messages.txt into
# a generated key index header (checked by Translate("...") at compile time)
# and a table source compiled into the zelk library.
#
# Run as a script (cmake -P) this file is the compile check of the key index:
# a known key must compile and an unknown one must fail naming
# KeyIsNotInTheMessageCatalogue.
if(CMAKE_SCRIPT_MODE_FILE)
  set(args -std=c++20 -fsyntax-only -I${SOURCE_DIR}/src -I${GEN_DIR} ${SNIPPET})
  execute_process(COMMAND ${CXX} ${args} RESULT_VARIABLE ok_rc ERROR_VARIABLE ok_err)
  if(NOT ok_rc EQUAL 0)
    message(FATAL_ERROR "a known catalogue key did not compile:\n${ok_err}")
  endif()
  execute_process(COMMAND ${CXX} -DZELK_EXPECT_FAILURE ${args} RESULT_VARIABLE bad_rc ERROR_VARIABLE bad_err)
  if(bad_rc EQUAL 0)
    message(FATAL_ERROR "a key that is not in the catalogue compiled")
  endif()
  if(NOT bad_err MATCHES "KeyIsNotInTheMessageCatalogue")
    message(FATAL_ERROR "an unknown key failed for another reason:\n${bad_err}")
  endif()
  message(STATUS "catalogue compile check passed")
  return()
endif()

add_executable(catgen ${CMAKE_SOURCE_DIR}/tools/catgen.cpp)
# The generator runs on the build machine; it needs no sanitizers.
if(ZELK_SANITIZE)
  target_compile_options(catgen PRIVATE -fno-sanitize=all)
  target_link_options(catgen PRIVATE -fno-sanitize=all)
endif()

set(ZELK_CATALOGUE_DATA ${CMAKE_SOURCE_DIR}/src/catalogue/messages.txt)
set(ZELK_CATALOGUE_KEYS ${ZELK_GEN_DIR}/catalogue/catalogue_keys.h)
set(ZELK_CATALOGUE_TABLE ${ZELK_GEN_DIR}/catalogue_table.cpp)
file(MAKE_DIRECTORY ${ZELK_GEN_DIR}/catalogue)

add_custom_command(
  OUTPUT ${ZELK_CATALOGUE_KEYS} ${ZELK_CATALOGUE_TABLE}
  COMMAND catgen ${ZELK_CATALOGUE_DATA} ${ZELK_CATALOGUE_KEYS} ${ZELK_CATALOGUE_TABLE}
  DEPENDS catgen ${ZELK_CATALOGUE_DATA}
  COMMENT "Compiling the message catalogue"
  VERBATIM)

set(ZELK_GENERATED_SOURCES ${ZELK_CATALOGUE_TABLE} ${ZELK_CATALOGUE_KEYS})

if(ZELK_TESTS)
  add_test(NAME catalogue_compile_check
    COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
      -DGEN_DIR=${ZELK_GEN_DIR} -DSNIPPET=${CMAKE_SOURCE_DIR}/tests/catalogue/compile_check/missing_key.cc
      -P ${CMAKE_CURRENT_LIST_FILE})
endif()
