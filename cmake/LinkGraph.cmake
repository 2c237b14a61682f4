# The libraries' link graph and the rules it must keep.
#
# At configure time pollwick_write_link_graph writes every library's direct
# link list to one file (<build>/link_graph.txt, one line per library:
# "pollwick_x: dep dep ..."), and pollwick_check_link_graph reads it back and
# stops the configuration when a rule is broken. The same check runs on any
# such file in script mode:
#   cmake -DGRAPH=<file> -P cmake/LinkGraph.cmake
#
# The rules: no cycle among our libraries, and the reach rules below, each
# checked along every path (a static library passes on what it links).

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# pollwick_link_rule(<name> <from> <forbidden> <allowed> <why> [<exempt>]):
# every library matching the regular expression <from> (but not <exempt>,
# when given) reaches no library matching <forbidden>, unless it matches
# <allowed> (empty: none).
set(POLLWICK_LINK_RULES "")
macro(pollwick_link_rule name from forbidden allowed why)
  list(APPEND POLLWICK_LINK_RULES ${name})
  set(POLLWICK_LINK_RULE_${name}_FROM "${from}")
  set(POLLWICK_LINK_RULE_${name}_FORBIDDEN "${forbidden}")
  set(POLLWICK_LINK_RULE_${name}_ALLOWED "${allowed}")
  set(POLLWICK_LINK_RULE_${name}_WHY "${why}")
  set(POLLWICK_LINK_RULE_${name}_EXEMPT "${ARGN}")
endmacro()

pollwick_link_rule(platform
  "^pollwick_(usb_devices|usb_decoding|discovery_decoders|vendor_protocols|reporting|remote_wire)$"
  "^(pollwick_usb_access|PkgConfig::LIBUSB|PkgConfig::LIBUDEV)$" ""
  "device records, decoders, reports and the Remote Lab wire stay off the platform library")
pollwick_link_rule(qt_free "^pollwick_app_" "^Qt6::" ""
  "the application's model halves are Qt-free")
pollwick_link_rule(shell "^pollwick_(app|ui)_shell$" "^pollwick_(app|ui)_"
  "^pollwick_(app_shell|app_lab|app_report_state|app_research|app_ui_kit|ui_shell|ui_kit)$"
  "the shell links no area: areas depend on it and register their panes with it")
pollwick_link_rule(below_shell "^pollwick_(app_lab|app_report_state|app_research|app_ui_kit|ui_kit|ui_research)$"
  "^pollwick_(app|ui)_" "^pollwick_(app_lab|app_report_state|app_research|app_ui_kit|ui_kit|ui_research)$"
  "the workspace model, the research controller with its panels and the shared widgets sit below the shell and every area")
pollwick_link_rule(remote_wire "^pollwick_(app|ui)_" "^pollwick_remote_wire$" ""
  "only the Remote Lab host brings the Remote Lab's wire (TLS, epoll, the discovery records) into the application"
  "^pollwick_(app|ui)_remote_host$")

pollwick_link_rule(simulator "^pollwick(_(app|ui)_.*)?$" "^pollwick_usb_access_simulator$" ""
  "the simulated bus is for tests, benchmarks and fuzz targets: the program and the application's libraries link none of it")
pollwick_link_rule(modules "^pollwick(_.*)?$"
  "^(pollwick_report_pdf_drawing|PkgConfig::POLLWICK_PANGOCAIRO|LibArchive::LibArchive)$" ""
  "cairo, pango and libarchive are the modules', loaded with the first report drawn or ZIP written: the program and our libraries link none of them")

# The direct link list of `target`: aliases resolved to their targets,
# generator expressions around a name unwrapped, nothing else dropped.
function(pollwick_direct_links out target)
  get_target_property(links ${target} LINK_LIBRARIES)
  set(result "")
  if(links)
    foreach(link IN LISTS links)
      if(link MATCHES "^\\$<[A-Z_]+:([^>]+)>$")
        set(link "${CMAKE_MATCH_1}")
      endif()
      if(TARGET "${link}")
        get_target_property(aliased "${link}" ALIASED_TARGET)
        if(aliased)
          set(link "${aliased}")
        endif()
      endif()
      list(APPEND result "${link}")
    endforeach()
  endif()
  list(REMOVE_DUPLICATES result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Writes the direct link lists of `targets` to `file`.
function(pollwick_write_link_graph file)
  set(text "")
  foreach(target IN LISTS ARGN)
    pollwick_direct_links(links ${target})
    list(JOIN links " " joined)
    string(APPEND text "${target}: ${joined}\n")
  endforeach()
  file(WRITE "${file}" "${text}")
endfunction()

# Reads `file`, checks the rules and ends with a fatal error naming every
# broken one.
function(pollwick_check_link_graph file)
  file(STRINGS "${file}" lines)
  set(nodes "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([^ :]+):(.*)$")
      continue()
    endif()
    set(node "${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" deps)
    separate_arguments(deps UNIX_COMMAND "${deps}")
    list(APPEND nodes "${node}")
    set(deps_${node} "${deps}")
  endforeach()

  set(faults "")

  # Cycles: take away, again and again, every library whose dependencies
  # among the listed libraries are all taken; what stays holds a cycle.
  set(left "${nodes}")
  while(TRUE)
    set(removable "")
    foreach(node IN LISTS left)
      set(blocked FALSE)
      foreach(dep IN LISTS deps_${node})
        if(NOT dep STREQUAL node AND dep IN_LIST left)
          set(blocked TRUE)
          break()
        endif()
      endforeach()
      if(NOT blocked)
        list(APPEND removable "${node}")
      endif()
    endforeach()
    if(NOT removable)
      break()
    endif()
    list(REMOVE_ITEM left ${removable})
  endwhile()
  if(left)
    # Walk from one of them along dependencies that stay until a library
    # comes again: that stretch is a cycle.
    list(GET left 0 node)
    set(path "")
    while(NOT node IN_LIST path)
      list(APPEND path "${node}")
      foreach(dep IN LISTS deps_${node})
        if(dep IN_LIST left)
          set(node "${dep}")
          break()
        endif()
      endforeach()
    endwhile()
    list(FIND path "${node}" start)
    list(SUBLIST path ${start} -1 cycle)
    list(APPEND cycle "${node}")
    list(JOIN cycle " -> " shown)
    list(APPEND faults "cycle: ${shown}")
  endif()

  # Forbidden reach, through any path.
  foreach(rule IN LISTS POLLWICK_LINK_RULES)
    set(from "${POLLWICK_LINK_RULE_${rule}_FROM}")
    set(forbidden "${POLLWICK_LINK_RULE_${rule}_FORBIDDEN}")
    set(allowed "${POLLWICK_LINK_RULE_${rule}_ALLOWED}")
    set(why "${POLLWICK_LINK_RULE_${rule}_WHY}")
    set(exempt "${POLLWICK_LINK_RULE_${rule}_EXEMPT}")
    foreach(node IN LISTS nodes)
      if(NOT node MATCHES "${from}" OR (exempt AND node MATCHES "${exempt}"))
        continue()
      endif()
      set(seen "${node}")
      set(queue "${node}")
      set(via_${node} "")
      while(queue)
        list(POP_FRONT queue current)
        foreach(dep IN LISTS deps_${current})
          if(dep IN_LIST seen)
            continue()
          endif()
          list(APPEND seen "${dep}")
          set(via_${dep} "${current}")
          # A forbidden library is named once, not what it links in turn.
          if(NOT dep MATCHES "${forbidden}" OR (allowed AND dep MATCHES "${allowed}"))
            list(APPEND queue "${dep}")
          else()
            set(route "${dep}")
            set(step "${current}")
            while(NOT step STREQUAL "")
              list(PREPEND route "${step}")
              set(step "${via_${step}}")
            endwhile()
            list(JOIN route " -> " shown)
            list(APPEND faults "${node} reaches ${dep} (${shown}): ${why}")
          endif()
        endforeach()
      endwhile()
    endforeach()
  endforeach()

  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "The link graph in ${file} breaks its rules (cmake/LinkGraph.cmake):\n  ${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT GRAPH)
    message(FATAL_ERROR "Usage: cmake -DGRAPH=<file> -P cmake/LinkGraph.cmake")
  endif()
  pollwick_check_link_graph("${GRAPH}")
  message(STATUS "The link graph in ${GRAPH} keeps its rules.")
endif()
