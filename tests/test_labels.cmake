# The labels by which each build of the test command (tests/run_all.sh)
# chooses what it runs, given to the test program's tests by name when CTest
# reads them:
#   package     builds and checks the Debian package: the release build only
#   exhaustive  sweeps whole binades or every single of a range; they prove
#               values, which the release build proves, while the
#               sanitizers watch the same code run by the random, edge-value
#               and stride tests
#   threads     runs code on several threads: the thread sanitizer's build
#   native      needs the operating system itself (closed standard streams,
#               a full disk, a file taken away, programs found on PATH, the
#               threads a program runs seen in /proc): not under an emulator
# A test's COST starts the long ones first, so that the last to finish is
# not one that started late.
foreach(test IN LISTS itersolve_tests_TESTS)
  set(labels "")
  set(cost "")
  if(test MATCHES "^Install\\.DebianPackage")
    list(APPEND labels package)
    set(cost 1000)
  endif()
  if(test MATCHES "ReciprocalQuotients\\.GivesTheDivisionForEvery|^FormatFixedAgreement\\.EverySingle")
    list(APPEND labels exhaustive)
    set(cost 500)
  endif()
  if(test MATCHES "Kernels|MethodRoutines|SparseRows|SweepWorkers|Parallel")
    list(APPEND labels threads)
  endif()
  if(test MATCHES "^ProcessFault\\.|^GeneratedRun\\.ReportFileThatCannotBeCreated|^ScriptedRuns\\.TheScriptedExampleRunsAsShown|^ScriptedRuns\\.OneThreadIsOneThreadThroughout")
    list(APPEND labels native)
  endif()
  if(labels)
    set_tests_properties("${test}" PROPERTIES LABELS "${labels}")
  endif()
  if(cost)
    set_tests_properties("${test}" PROPERTIES COST ${cost})
  endif()
endforeach()
