# cmake -DFILE=... -DLIMIT=bytes -P check_size.cmake: fails when FILE is larger.
file(SIZE ${FILE} size)
if(size GREATER LIMIT)
  message(FATAL_ERROR "${FILE} is ${size} bytes, more than ${LIMIT}")
endif()
