# The machine's users for the PAM accounts tests, without root: pam_wrapper loads the service's
# PAM stack from a folder of ours, nss_wrapper answers users and groups from the test's passwd
# and group files. XMLAPI_PAM_TEST_ENV is the environment a test process runs with;
# XMLAPI_PAM_WRAPPERS_FOUND is false when the wrappers are not installed (scripts/install-deps
# installs them), and the tests then report themselves skipped.
find_library(PAM_WRAPPER_LIBRARY pam_wrapper)
find_library(NSS_WRAPPER_LIBRARY nss_wrapper)
find_file(PAM_MATRIX_MODULE pam_matrix.so
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pam_wrapper /usr/lib/pam_wrapper /usr/lib64/pam_wrapper)
if(PAM_WRAPPER_LIBRARY AND NSS_WRAPPER_LIBRARY AND PAM_MATRIX_MODULE)
  set(XMLAPI_PAM_WRAPPERS_FOUND TRUE)
else()
  set(XMLAPI_PAM_WRAPPERS_FOUND FALSE)
  message(STATUS "pam_wrapper/nss_wrapper not found: the PAM accounts tests will be skipped")
endif()

set(XMLAPI_PAM_FIXTURES ${PROJECT_SOURCE_DIR}/tests/fixtures/pam)
set(XMLAPI_PAM_SERVICE_DIR ${CMAKE_BINARY_DIR}/pam_test/services)

# The account states a real stack reports (must change, expired, disabled), as a PAM module.
add_library(pam_account_marks MODULE ${PROJECT_SOURCE_DIR}/tests/unit/platform/pam_account_marks.cpp)
set_target_properties(pam_account_marks PROPERTIES PREFIX "")
target_link_libraries(pam_account_marks PRIVATE pam)

set(MARKS_MODULE "$<TARGET_FILE:pam_account_marks>")
set(PAM_MATRIX "${PAM_MATRIX_MODULE}")
configure_file(${XMLAPI_PAM_FIXTURES}/pelu-xmlapi.in ${CMAKE_BINARY_DIR}/pam_test/pelu-xmlapi.in
  @ONLY)
file(GENERATE OUTPUT ${XMLAPI_PAM_SERVICE_DIR}/pelu-xmlapi
  INPUT ${CMAKE_BINARY_DIR}/pam_test/pelu-xmlapi.in)

set(XMLAPI_PAM_TEST_ENV
  "LD_PRELOAD=${PAM_WRAPPER_LIBRARY}:${NSS_WRAPPER_LIBRARY}"
  "PAM_WRAPPER=1"
  "PAM_WRAPPER_SERVICE_DIR=${XMLAPI_PAM_SERVICE_DIR}"
  "NSS_WRAPPER_PASSWD=${XMLAPI_PAM_FIXTURES}/passwd"
  "NSS_WRAPPER_GROUP=${XMLAPI_PAM_FIXTURES}/group"
  "XMLAPI_PAM_PASSDB=${XMLAPI_PAM_FIXTURES}/passdb")

# Adds test `name` running `command...` under the wrappers, or reporting itself skipped without
# them. Kept out of the sanitizer labels: the preloaded wrappers and the sanitizers' runtimes
# both want to come first.
function(xmlapi_add_pam_test name)
  cmake_parse_arguments(T "" "" "COMMAND;DEPENDS" ${ARGN})
  if(XMLAPI_PAM_WRAPPERS_FOUND)
    add_test(NAME ${name} COMMAND ${T_COMMAND})
  else()
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "pam_wrapper or nss_wrapper missing")
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "pam_wrapper or nss_wrapper")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${XMLAPI_PAM_TEST_ENV}" LABELS pam
    TIMEOUT 120)
endfunction()
