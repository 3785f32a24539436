# Applied to every target of the project through ambrel_warnings().
add_library(ambrel_warnings INTERFACE)
target_compile_options(ambrel_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wno-missing-field-initializers) # designated initializers rely on member defaults
if(AMBREL_WERROR)
  target_compile_options(ambrel_warnings INTERFACE -Werror)
endif()
