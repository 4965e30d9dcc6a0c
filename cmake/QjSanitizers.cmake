# QJ_SANITIZE builds the whole tree (programs, helpers, modules, tests) with a sanitizer:
#   address  AddressSanitizer and UndefinedBehaviorSanitizer; undefined behaviour ends
#            the process at once instead of being reported and passed over
#   thread   ThreadSanitizer
# Empty (the default) builds without. scripts/run-sanitize configures its own build
# folders with it; see README.md.
set(QJ_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE QJ_SANITIZE PROPERTY STRINGS "" address thread)

if(QJ_SANITIZE STREQUAL "address")
  set(_qj_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(QJ_SANITIZE STREQUAL "thread")
  set(_qj_sanitize_flags -fsanitize=thread)
elseif(NOT QJ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QJ_SANITIZE must be empty, address or thread (got ${QJ_SANITIZE})")
endif()

# How many times longer a test program may run in a sanitizer build before ctest stops
# it: the factor the programs' and tests' own waits are stretched by
# (qjgst::kInstrumentedSlowDown in platform/gstwebrtc/InstrumentedSlowDown.h).
set(QJ_SANITIZER_TIME_SCALE 1)
if(QJ_SANITIZE STREQUAL "address")
  set(QJ_SANITIZER_TIME_SCALE 2)
elseif(QJ_SANITIZE STREQUAL "thread")
  set(QJ_SANITIZER_TIME_SCALE 5)
endif()

if(_qj_sanitize_flags)
  # Frame pointers keep the reports' stacks whole at -O2.
  add_compile_options(${_qj_sanitize_flags} -fno-omit-frame-pointer)
  add_link_options(${_qj_sanitize_flags})
endif()

# qj_without_sanitizers(target): a build tool that runs during the build is built plain.
function(qj_without_sanitizers target)
  if(_qj_sanitize_flags)
    get_target_property(_options ${target} COMPILE_OPTIONS)
    if(_options)
      list(REMOVE_ITEM _options ${_qj_sanitize_flags})
      set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${_options})
    endif()
    get_target_property(_links ${target} LINK_OPTIONS)
    if(_links)
      list(REMOVE_ITEM _links ${_qj_sanitize_flags})
      set_property(TARGET ${target} PROPERTY LINK_OPTIONS "${_links}")
    endif()
  endif()
endfunction()
