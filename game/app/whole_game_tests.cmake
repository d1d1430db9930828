# Read by CTest after the game's test cases are listed. The cases that play
# the whole city on Ultra or for sixty frames hold 3 to 4 GB each under the
# sanitizers; four at once beside the rest of a parallel run have met the
# out-of-memory killer on a 24 GB machine. Each counts as eight of the run's
# slots, so at most two of them run together on sixteen.
foreach(name IN LISTS game_app_tests_TESTS)
  if(name MATCHES "^(GameLightingEffects|GameScreenshot)\\." OR name MATCHES "^Entry\\.raylit_runs_sixty_headless_frames")
    set_tests_properties("${name}" PROPERTIES PROCESSORS 8)
  endif()
endforeach()
