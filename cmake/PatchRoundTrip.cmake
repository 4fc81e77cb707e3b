# The README's patch round trip on the sample image: take the files out, edit
# the compressed text file A001, make a patch; make a player's copy of the
# sample whose file A002 differs (as a save file the game wrote would), apply
# the patch to it, and take the files out of the result: A001 is the edited
# one, A002 the copy's own, every other file the sample's. Run by CTest with
# TOOL, PACK, PATCH, IMAGE and OUT set.
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/work" "${OUT}/player" "${OUT}/check")
include(${CMAKE_CURRENT_LIST_DIR}/RoundTripSteps.cmake)
run("${OUT}/work" "${TOOL}" "${IMAGE}")
file(READ "${OUT}/work/A001" text)
string(REPLACE "party" "company" edited "${text}")
if(edited STREQUAL text)
  message(FATAL_ERROR "A001 of the sample image does not hold the word the README edits")
endif()
file(WRITE "${OUT}/work/A001" "${edited}")
run("${OUT}/work" "${PATCH}" make "${IMAGE}" "${OUT}/translation.bps")

# The player's copy: A002 of the sample longer by what a saved game added.
run("${OUT}/player" "${TOOL}" "${IMAGE}")
file(GLOB names RELATIVE "${OUT}/player" "${OUT}/player/*")
foreach(name IN LISTS names)
  if(NOT name STREQUAL "A002")
    file(REMOVE "${OUT}/player/${name}")
  endif()
endforeach()
file(APPEND "${OUT}/player/A002" "a saved game")
run("${OUT}/player" "${PACK}" "${IMAGE}" "${OUT}/player.d88")

run("${OUT}" "${PATCH}" apply "${OUT}/translation.bps" "${OUT}/player.d88" "${OUT}/player-new.d88")
run("${OUT}/check" "${TOOL}" "${OUT}/player-new.d88")
file(GLOB names RELATIVE "${OUT}/work" "${OUT}/work/*")
foreach(name IN LISTS names)
  if(name STREQUAL "A002")
    expect_same("${OUT}/player/A002" "${OUT}/check/A002" "${OUT}/check/A002 is not ${OUT}/player/A002")
  else()
    expect_same("${OUT}/work/${name}" "${OUT}/check/${name}" "${OUT}/check/${name} is not ${OUT}/work/${name}")
  endif()
endforeach()
message(STATUS "the edit came into the player's copy, and its own A002 stayed")
