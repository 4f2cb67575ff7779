# Writes ${OUT}: check_1024, a function of 1024 parameters whose types cycle
# through eight kinds; parameter i must hold i (as its type holds it). It
# returns the index of the first parameter that does not, or -1, so that a
# misplaced or swapped argument shows, not only a wrong total.
set(types "int" "double" "long long" "float" "short" "unsigned char"
    "unsigned short" "long")
set(params "")
set(body "")
foreach(i RANGE 1023)
  math(EXPR k "${i} % 8")
  list(GET types ${k} t)
  if(i GREATER 0)
    string(APPEND params ", ")
  endif()
  string(APPEND params "${t} a${i}")
  string(APPEND body "  if (a${i} != (${t})${i}) return ${i};\n")
endforeach()
file(WRITE "${OUT}" "int check_1024(${params}) {\n${body}  return -1;\n}\n")
