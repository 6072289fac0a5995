# Checks that every source of the desktop side includes only what its layer
# may see, so the folders keep matching the libraries built from them:
#   core/       core/ headers, the standard library and portable libraries;
#               no operating-system, GTK or WebKit headers
#   platform/   core/ and platform/ headers; operating-system headers
#   host/       core/, platform/ and host/ headers; GTK and WebKit only
#               under host/linux/
#   the rest    the application: anything but operating-system, GTK and
#               WebKit headers
# Run as `cmake -DSRC=<desktop/src> -P check_layers.cmake`; lists every
# breach and fails when there is one.
if(NOT SRC)
  message(FATAL_ERROR "check_layers: pass -DSRC=<the desktop/src folder>")
endif()
# A relative folder is taken from the working directory; globbing it as given
# would match nothing and let every breach through.
get_filename_component(SRC "${SRC}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
if(NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "check_layers: ${SRC} is not a folder")
endif()

# Headers of the operating system: <unistd.h>, <sys/...> and the like.
set(OS_HEADERS
  "^(sys|arpa|netinet|net|linux|asm|bits|mach|windows)/"
  "^(unistd|fcntl|poll|pthread|spawn|signal|dirent|dlfcn|termios|netdb|sched|semaphore|syslog|pwd|grp|ifaddrs|wordexp|glob|libgen|utime)\\.h$"
  "^(windows|winsock2|ws2tcpip|io|direct|process|shlobj|shellapi)\\.h$")
# GTK, WebKit and the GLib family under them.
set(GUI_HEADERS
  "^(gtk|gdk|gdk-pixbuf|glib|gio|gobject|webkit2|webkit|JavaScriptCore|jsc|libsoup)/"
  "^(glib|gio|gobject|gtk|gdk)\\.h$")

function(matches_any text out)
  set(hit FALSE)
  foreach(pattern ${ARGN})
    if(text MATCHES "${pattern}")
      set(hit TRUE)
    endif()
  endforeach()
  set(${out} ${hit} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.cpp ${SRC}/*.h)
if(NOT files)
  message(FATAL_ERROR "check_layers: no .cpp or .h file under ${SRC}")
endif()
list(SORT files)
set(breaches "")
foreach(file ${files})
  if(file MATCHES "^core/")
    set(layer core)
    set(quoted_allowed "^core/")
    set(quoted_text "core/")
  elseif(file MATCHES "^platform/")
    set(layer platform)
    set(quoted_allowed "^(core|platform)/")
    set(quoted_text "core/ and platform/")
  elseif(file MATCHES "^host/")
    set(layer host)
    set(quoted_allowed "^(core|platform|host)/")
    set(quoted_text "core/, platform/ and host/")
  else()
    set(layer app)
    set(quoted_allowed "")
  endif()

  file(STRINGS ${SRC}/${file} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"]")
      continue()
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(header "${CMAKE_MATCH_2}")
    set(why "")
    if(kind STREQUAL "\"")
      if(quoted_allowed AND NOT header MATCHES "${quoted_allowed}")
        set(why "a ${layer}/ source may include only headers of ${quoted_text}")
      endif()
    else()
      matches_any("${header}" os ${OS_HEADERS})
      matches_any("${header}" gui ${GUI_HEADERS})
      if(os AND NOT (layer STREQUAL "platform" OR file MATCHES "^host/linux/"))
        set(why "operating-system headers belong in platform/ or host/linux/")
      elseif(gui AND NOT file MATCHES "^host/linux/")
        set(why "GTK and WebKit headers belong in host/linux/")
      endif()
    endif()
    if(why)
      string(APPEND breaches "\n  ${file}: ${line}  (${why})")
    endif()
  endforeach()
endforeach()

if(breaches)
  message(FATAL_ERROR "Includes that cross the desktop side's layers:${breaches}")
endif()
