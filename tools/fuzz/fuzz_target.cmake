# bm_fuzz_target(<name> SOURCE <file> CORPUS <dir> LIBS ... [DEFINES ...]): one
# libFuzzer target (a file defining LLVMFuzzerTestOneInput).
#
# Normal builds link the same file with seed_runner.cpp and register
# "<name>_seeds" with CTest, which feeds every file of the checked-in corpus to
# the entry point. With -DBM_FUZZ=ON (tools/fuzz.sh, clang) the target links
# libFuzzer instead and lands in <build>/fuzz/<name>.
include_guard(GLOBAL)
option(BM_FUZZ "Build libFuzzer targets (needs clang)" OFF)

function(bm_fuzz_target name)
  cmake_parse_arguments(F "" "SOURCE;CORPUS" "LIBS;DEFINES" ${ARGN})
  if(BM_FUZZ)
    add_executable(${name} ${F_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  else()
    set(name ${name}_seeds)
    add_executable(${name} ${F_SOURCE} ${CMAKE_SOURCE_DIR}/tools/fuzz/seed_runner.cpp)
    add_test(NAME ${name} COMMAND ${name} ${F_CORPUS})
  endif()
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_definitions(${name} PRIVATE ${F_DEFINES})
endfunction()
