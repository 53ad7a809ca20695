# Makes kqtool-SIZE.jsa beside kqtool's jars by the launcher's training run (KQTOOL_MAKE_ARCHIVE=1).
# -DLAUNCHER=PATH: the launcher; -DJAVA=PATH: the VM, where the environment names none (KQ_JAVA,
# JAVA_HOME), and with -DJAVA_ALWAYS=ON in any case (the build tree's archive is the build JDK's);
# -DSTAMP=PATH: touched when done, for the build; -DSTAGED=DIR: an installation staged under DIR
# (DESTDIR), where an archive would name the staged jars: kqtool.jsa.pending beside them instead,
# for the first run at the installed place. A VM that cannot make an archive only warns: kqtool
# runs without one.
get_filename_component(bin ${LAUNCHER} DIRECTORY)
set(pending ${bin}/../share/java/kqtool.jsa.pending)
if(STAGED)
  file(GLOB stale ${bin}/../share/java/kqtool-*.jsa)
  if(stale)
    file(REMOVE ${stale})
  endif()
  file(WRITE ${pending} "kqtool makes its class-data archive here at its first run that may write this directory.\n")
  return()
endif()
file(REMOVE ${pending})
set(env KQTOOL_MAKE_ARCHIVE=1)
if(JAVA AND (JAVA_ALWAYS OR (NOT DEFINED ENV{KQ_JAVA} AND NOT DEFINED ENV{JAVA_HOME})))
  list(APPEND env KQ_JAVA=${JAVA})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${LAUNCHER}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(WARNING "kqtool: no class-data archive (kqtool starts without it): ${out}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
