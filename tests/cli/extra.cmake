# Command-line tests of the batch mode against the real program when it is built, otherwise
# against the window-free batch program. Both must run with no display.
if(TARGET quireon-varu)
  set(QV_BATCH_PROGRAM quireon-varu)
elseif(TARGET quireon-varu-batch)
  set(QV_BATCH_PROGRAM quireon-varu-batch)
endif()
if(QV_BATCH_PROGRAM)
  foreach(case help_version usage_errors all_added some_not_added nothing_exported paper margins
               page_numbers rotate clean quiet
               auto_orient damaged usage_without_display output_is_input multi_page color_options
               color_bw color_auto small_files_usage dpi_quality keep_jpeg target_size
               document_info small_files_color)
    add_test(NAME cli_batch.${case}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/batch_cli_test.sh
                     $<TARGET_FILE:${QV_BATCH_PROGRAM}> ${CMAKE_CURRENT_SOURCE_DIR}/data/app
                     ${CMAKE_CURRENT_BINARY_DIR}/work/batch_cli ${case})
  endforeach()
endif()
