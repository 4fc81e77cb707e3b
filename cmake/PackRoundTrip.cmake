# The README's round trip on the sample image: take the files out, edit the
# text file A000, pack them into a new image, take the files out of that, and
# compare. Run by CTest with TOOL, PACK, IMAGE and OUT set.
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/trip" "${OUT}/check")
include(${CMAKE_CURRENT_LIST_DIR}/RoundTripSteps.cmake)
run("${OUT}/trip" "${TOOL}" "${IMAGE}")
file(READ "${OUT}/trip/A000" text)
string(REPLACE "stored text file" "translated text file, somewhat longer" edited "${text}")
if(edited STREQUAL text)
  message(FATAL_ERROR "A000 of the sample image does not hold the text the README edits")
endif()
file(WRITE "${OUT}/trip/A000" "${edited}")
run("${OUT}/trip" "${PACK}" "${IMAGE}" "${OUT}/sample-new.d88")
run("${OUT}/check" "${TOOL}" "${OUT}/sample-new.d88")
file(GLOB names RELATIVE "${OUT}/trip" "${OUT}/trip/*")
foreach(name IN LISTS names)
  expect_same("${OUT}/trip/${name}" "${OUT}/check/${name}"
              "${name} did not come back as it was in the folder")
endforeach()
message(STATUS "the edit came back")
