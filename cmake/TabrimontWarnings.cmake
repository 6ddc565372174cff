# Compiler warnings and sanitizers shared by every target of the project.
function(tabrimont_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Wnon-virtual-dtor)
    if(TABRIMONT_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

if(TABRIMONT_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
