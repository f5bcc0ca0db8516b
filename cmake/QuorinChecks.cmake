# Configure-time checks of how the libraries may link each other.
include_guard(GLOBAL)

# Fails the configuration when `target` links Qt's widget module (Qt6::Widgets
# or Qt::Widgets), directly or through any library it links, publicly or
# privately. Engine libraries link QtCore and QtSql only; their windows live in
# a library of their own on top. The walk runs once every folder has been
# read, so libraries defined after the call are followed too.
function(quorin_assert_no_widgets target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "quorin_assert_no_widgets: no target ${target}")
  endif()
  # A deferred call reads its arguments when it runs: the name goes in as text.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _quorin_walk_no_widgets [[${target}]])")
endfunction()

# The link items of one entry of LINK_LIBRARIES / INTERFACE_LINK_LIBRARIES:
# the entry itself, or every name inside a generator expression
# ($<LINK_ONLY:x>, $<$<CONFIG:Debug>:x>, ...). Directory markers (::@...) give
# nothing.
function(_quorin_link_items entry out)
  set(items "")
  if(entry MATCHES "^::@")
    # a marker of the folder that linked the next items
  elseif(entry MATCHES "\\$<")
    string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)*" items "${entry}")
  else()
    set(items "${entry}")
  endif()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

function(_quorin_walk_no_widgets target)
  set(pending ${target})
  set(seen "")
  set(_via_${target} "${target}")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current MATCHES "^Qt[0-9]*::Widgets$")
      message(FATAL_ERROR "${target} must not link Qt Widgets, but does: ${_via_${current}}")
    endif()
    if(NOT TARGET ${current})
      continue()
    endif()
    set(next "")
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND next ${aliased})
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(entries ${current} ${property})
      if(NOT entries)
        continue()
      endif()
      foreach(entry IN LISTS entries)
        _quorin_link_items("${entry}" items)
        list(APPEND next ${items})
      endforeach()
    endforeach()
    foreach(item IN LISTS next)
      if(NOT DEFINED _via_${item})
        set(_via_${item} "${_via_${current}} -> ${item}")
      endif()
      list(APPEND pending ${item})
    endforeach()
  endwhile()
endfunction()
