# Run by ctest (cmake -P): installs the build afresh into a temporary prefix,
# configures and builds the consumer project beside this file against it, and
# runs it and the installed host on a design image made by the build's
# builder, and the installed host's firmware look-up on the installed
# archives. The installed programs run without the data overrides of the
# environment, so they must find the installed data themselves.
# Set with -D: BUILD_DIR, CONSUMER_DIR, WORK_DIR, SOFGEN, GENERATOR,
# MAKE_PROGRAM, CXX_COMPILER, BUILD_TYPE, BINDIR and DATADIR (below the
# prefix), DEVICE, DEVICE_PCF, FAMILY_PCF.
cmake_minimum_required(VERSION 3.20)

function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${step} failed (${code}):\n${out}\n${err}")
  endif()
  message(STATUS "${step}: ok")
endfunction()

set(prefix "${WORK_DIR}/prefix")
set(consumer_build "${WORK_DIR}/consumer")
set(image "${WORK_DIR}/design.sof")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

run("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
run("configure the consumer" "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${consumer_build}" -G "${GENERATOR}"
    "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
    "-DCMAKE_PREFIX_PATH=${prefix}")
run("build the consumer" "${CMAKE_COMMAND}" --build "${consumer_build}")
run("make the design image" "${SOFGEN}" image --device "${DEVICE}" -o "${image}")

set(clean_env "${CMAKE_COMMAND}" -E env --unset=KESTRO_MODULE_DIR --unset=KESTRO_DEVICE_SET
    --unset=KESTRO_PROGRAMMER_DIR --unset=KESTRO_UNSHIPPED_DIR --unset=KESTRO_DEVICE_DB_DIR)
run("run the consumer" ${clean_env} "${consumer_build}/kestro_consumer" "${image}" "${DEVICE}" "${DEVICE_PCF}"
    "${FAMILY_PCF}" "${prefix}/${DATADIR}")
run("run the installed host" ${clean_env} "${prefix}/${BINDIR}/kestro" --quiet create --sof "${image}" -o "${WORK_DIR}/design.rbf")

# The installed data carries the official firmware archives: the bitstream
# starts with the device's CMF image, and the firmware look-up finds that
# image in the installed archive.
execute_process(COMMAND ${clean_env} "${prefix}/${BINDIR}/kestro" verify "${WORK_DIR}/design.rbf"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT out MATCHES "\nsections: CMF\\([0-9]+\\) ")
  message(FATAL_ERROR "verify with the installed host failed (${code}) or has no CMF section first:\n${out}\n${err}")
endif()
message(STATUS "verify with the installed host: ok")
string(REGEX REPLACE "_family$" "" family "${FAMILY_PCF}")
run("extract the CMF image with the installed host" ${clean_env} "${prefix}/${BINDIR}/kestro" firmware --family
    "${family}" --device-pcf "${DEVICE_PCF}" --file main.cmf --sha SHA_256 -o "${WORK_DIR}/main.cmf")
file(SIZE "${WORK_DIR}/main.cmf" cmf_size)
if(cmf_size EQUAL 0)
  message(FATAL_ERROR "the extracted CMF image is empty")
endif()

# The prefix holds a copy of every library; it goes once the test has passed.
file(REMOVE_RECURSE "${WORK_DIR}")
