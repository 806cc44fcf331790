# Helpers shared by the module folders.
#
# qv_add_module_tests(<prefix> <dir> LIBS ...): every sub-folder of <dir> that holds *_test.cpp files
# becomes one GoogleTest executable named <prefix>_<subfolder>_tests; files directly in <dir> form
# <prefix>_tests. New test folders are picked up when CMake re-runs.
function(qv_add_module_tests prefix dir)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB top_tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB top_support CONFIGURE_DEPENDS ${dir}/*_support.cpp)
  if(top_tests)
    qv_add_gtest(${prefix}_tests SOURCES ${top_tests} ${top_support} LIBS ${ARG_LIBS} LABELS ${ARG_LABELS})
  endif()
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      file(GLOB_RECURSE child_tests CONFIGURE_DEPENDS ${child}/*_test.cpp)
      file(GLOB_RECURSE child_support CONFIGURE_DEPENDS ${child}/*_support.cpp)
      if(child_tests)
        get_filename_component(leaf ${child} NAME)
        qv_add_gtest(${prefix}_${leaf}_tests SOURCES ${child_tests} ${child_support} ${top_support}
                     LIBS ${ARG_LIBS} LABELS ${ARG_LABELS})
      endif()
    endif()
  endforeach()
endfunction()
