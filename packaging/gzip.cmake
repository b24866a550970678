# cmake -DGZIP=/bin/gzip -DIN=file -DOUT=file.gz -P gzip.cmake
# Compresses as Debian wants its manuals, changelogs and long documents:
# the best level, and no name or time inside, so equal input gives equal bytes.
execute_process(COMMAND "${GZIP}" -9 -n -c INPUT_FILE "${IN}" OUTPUT_FILE "${OUT}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "gzip of ${IN} failed")
endif()
