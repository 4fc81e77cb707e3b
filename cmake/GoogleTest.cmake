# GoogleTest: the system's package (libgtest-dev on Debian). A build never
# downloads: without the package, configuring fails and says so.
find_package(GTest REQUIRED)
include(GoogleTest)

# A unit test beside the code it tests: NAME.cc built into NAME, linked with
# the libraries given and GoogleTest's main, its tests found by CTest.
function(zelvrin_unit_test name)
  add_executable(${name} ${name}.cc)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
