# Makes a delay-load import library for one system DLL: every function the toolchain's import library
# names, but bound on its first call instead of when the program loads. Run with cmake -P:
#   -DNM=<nm> -DDLLTOOL=<dlltool> -DDLL=<name without .dll> -DIMPLIB=<the toolchain's lib<name>.a>
#   -DOUT=<folder for lib<name>.a and <name>.def>
execute_process(COMMAND ${NM} -g --defined-only ${IMPLIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${IMPLIB}")
endif()
string(REGEX MATCHALL "__imp_[A-Za-z0-9_]+" imports "${symbols}")
list(REMOVE_DUPLICATES imports)
list(LENGTH imports count)
if(count EQUAL 0)
  message(FATAL_ERROR "no functions found in ${IMPLIB}")
endif()
set(def "LIBRARY ${DLL}.dll\nEXPORTS\n")
foreach(symbol IN LISTS imports)
  string(SUBSTRING "${symbol}" 6 -1 name)
  string(APPEND def "  ${name}\n")
endforeach()
file(MAKE_DIRECTORY ${OUT})
file(WRITE ${OUT}/${DLL}.def "${def}")
execute_process(COMMAND ${DLLTOOL} --input-def ${OUT}/${DLL}.def --dllname ${DLL}.dll --output-delaylib
                        ${OUT}/lib${DLL}.a RESULT_VARIABLE dlltool_result)
if(NOT dlltool_result EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not make the delay-load library for ${DLL}.dll")
endif()
