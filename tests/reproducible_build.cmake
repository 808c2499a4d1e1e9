# Builds kolv32.dll afresh in another folder and compares it with REFERENCE.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/elsewhere/build
          -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release -DKOLV_BUILD_TESTS=OFF
  OUTPUT_QUIET RESULT_VARIABLE configured)
if(configured)
  message(FATAL_ERROR "configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/elsewhere/build --target kolv32
                OUTPUT_QUIET RESULT_VARIABLE built)
if(built)
  message(FATAL_ERROR "build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${REFERENCE}
                        ${WORK_DIR}/elsewhere/build/bin/kolv32.dll
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "two clean builds of kolv32.dll differ")
endif()
message(STATUS "kolv32.dll rebuilt byte for byte")
