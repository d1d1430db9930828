# A new user's first command on a bare Debian 12 system: the README must name
# the one package the two commands need before they can run (`make` itself),
# above the commands. Run with -DREADME=<path>.
file(READ "${README}" text)
string(FIND "${text}" "apt-get install make" prerequisite)
string(FIND "${text}" "    make run" run_command)
string(FIND "${text}" "    make test" test_command)
if(prerequisite EQUAL -1 OR run_command EQUAL -1 OR test_command EQUAL -1)
  message(FATAL_ERROR "README must show `apt-get install make` and the commands `make run` and `make test`")
endif()
if(NOT prerequisite LESS run_command OR NOT prerequisite LESS test_command)
  message(FATAL_ERROR "README names `apt-get install make` after the commands that need it")
endif()
