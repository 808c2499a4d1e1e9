# Builds the release afresh in another folder and compares it with the one
# BUILD_DIR holds: kolv32.dll alone, then the whole zip, byte for byte.
file(REMOVE_RECURSE ${WORK_DIR})
set(elsewhere ${WORK_DIR}/elsewhere/build)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${elsewhere}
          -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DKOLV_BUILD_TESTS=OFF
  OUTPUT_QUIET RESULT_VARIABLE configured)
if(configured)
  message(FATAL_ERROR "configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${elsewhere} --target package --parallel 2
                OUTPUT_QUIET RESULT_VARIABLE built)
if(built)
  message(FATAL_ERROR "build failed")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILD_DIR}/bin/kolv32.dll ${elsewhere}/bin/kolv32.dll
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "two clean builds of kolv32.dll differ")
endif()

# This build's zip, made here rather than in BUILD_DIR/package.
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/cmake/release_zip.py ${BUILD_DIR} ${PACKAGE_NAME} ${WORK_DIR}/here
                OUTPUT_QUIET RESULT_VARIABLE zipped)
if(zipped)
  message(FATAL_ERROR "could not zip ${BUILD_DIR}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/here/${PACKAGE_NAME}.zip
                        ${elsewhere}/package/${PACKAGE_NAME}.zip
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "two clean builds of ${PACKAGE_NAME}.zip differ")
endif()
file(READ ${elsewhere}/package/SHA256SUMS sums)
message(STATUS "kolv32.dll and the release zip rebuilt byte for byte: ${sums}")
