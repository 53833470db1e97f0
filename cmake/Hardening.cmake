# The hardening Debian's own packages get: dpkg-buildflags with
# hardening=+all (stack protector, _FORTIFY_SOURCE, format checks, full RELRO
# with BIND_NOW), plus PIE. Optimisation, debug information and path mapping
# from its output are left to the build type. Every configuration but the
# sanitizer one includes this.
find_program(ZOLAN_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

function(zolan_dpkg_buildflags name out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${ZOLAN_DPKG_BUILDFLAGS} --get ${name}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O[0-9gs]?|g[0-9]?|f(file|debug|macro)-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

zolan_dpkg_buildflags(CFLAGS zolan_hardening_c)
zolan_dpkg_buildflags(CXXFLAGS zolan_hardening_cxx)
zolan_dpkg_buildflags(CPPFLAGS zolan_hardening_cpp)
zolan_dpkg_buildflags(LDFLAGS zolan_hardening_ld)

# dpkg 1.22 (Debian 13) adds stack-clash protection and control-flow
# protection to hardening=+all; Debian 12's dpkg does not have them yet.
include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection)
  if(NOT flag IN_LIST zolan_hardening_cxx)
    string(MAKE_C_IDENTIFIER "ZOLAN_HAS${flag}" supported)
    check_cxx_compiler_flag(${flag} ${supported})
    if(${supported})
      list(APPEND zolan_hardening_c ${flag})
      list(APPEND zolan_hardening_cxx ${flag})
    endif()
  endif()
endforeach()

add_compile_options(
  "$<$<COMPILE_LANGUAGE:C>:${zolan_hardening_c};${zolan_hardening_cpp}>"
  "$<$<COMPILE_LANGUAGE:CXX>:${zolan_hardening_cxx};${zolan_hardening_cpp}>"
  # Keeps each object's compiler switches in the program, where the
  # hardening test reads them back.
  -frecord-gcc-switches)
add_link_options(${zolan_hardening_ld})

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
