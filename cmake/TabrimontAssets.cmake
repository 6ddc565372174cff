# Packaged resources: the ACPI tools are copied from the build machine at build time together
# with a checksum list, and embedded in the program with the committed assets (guide, images).
set(TABRIMONT_GENERATED_ASSETS "${CMAKE_BINARY_DIR}/generated-assets")

function(tabrimont_add_packaged_assets target)
    set(gen "${TABRIMONT_GENERATED_ASSETS}")
    set(tool_outputs "${gen}/assets/acpitool/linux/iasl" "${gen}/assets/acpitool/linux/acpidump")
    set(tool_inputs "${TABRIMONT_IASL}" "${TABRIMONT_ACPIDUMP}")
    if(TABRIMONT_IASL_LEGACY)
        list(APPEND tool_outputs "${gen}/assets/acpitool/linux/iasl-legacy")
        list(APPEND tool_inputs "${TABRIMONT_IASL_LEGACY}")
    endif()
    foreach(tool IN LISTS tool_inputs)
        if(NOT EXISTS "${tool}")
            message(FATAL_ERROR "Packaged tool ${tool} not found: install acpica-tools (apt-get install acpica-tools)")
        endif()
    endforeach()
    add_custom_command(
        OUTPUT ${tool_outputs} "${gen}/assets/acpitool/checksums.json"
        COMMAND ${CMAKE_COMMAND}
            "-DIASL=${TABRIMONT_IASL}" "-DACPIDUMP=${TABRIMONT_ACPIDUMP}"
            "-DIASL_LEGACY=${TABRIMONT_IASL_LEGACY}" "-DOUT=${gen}/assets/acpitool"
            -P "${CMAKE_SOURCE_DIR}/cmake/PackageTools.cmake"
        DEPENDS ${tool_inputs} "${CMAKE_SOURCE_DIR}/cmake/PackageTools.cmake"
        COMMENT "Packaging iasl and acpidump with their checksums"
        VERBATIM)
    qt_add_resources(${target} "tabrimont_tools"
        PREFIX "/"
        BASE "${gen}"
        FILES ${tool_outputs} "${gen}/assets/acpitool/checksums.json")

    file(GLOB_RECURSE committed CONFIGURE_DEPENDS
        "${CMAKE_SOURCE_DIR}/assets/*")
    list(FILTER committed EXCLUDE REGEX "/assets/acpitool/")
    if(committed)
        qt_add_resources(${target} "tabrimont_assets"
            PREFIX "/"
            BASE "${CMAKE_SOURCE_DIR}"
            FILES ${committed})
    endif()
endfunction()
