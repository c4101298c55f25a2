# Warning flags shared by every target of the project.
add_library(kiv_warnings INTERFACE)
target_compile_options(kiv_warnings INTERFACE -Wall -Wextra $<$<BOOL:${KIV_WERROR}>:-Werror>)
