# Turns PEM certificate files into a C++ source with one function that returns them all.
# cmake -DINPUTS=<file;file...> -DOUTPUT=<source> -DFUNCTION=<name> -P embed_roots.cmake
# Only the certificate blocks are kept; a file without one is an error.
string(REPLACE "|" ";" INPUTS "${INPUTS}")
set(pem "")
set(count 0)
foreach(input IN LISTS INPUTS)
  file(READ "${input}" content)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" blocks "${content}")
  list(LENGTH blocks found)
  if(found EQUAL 0)
    message(FATAL_ERROR "${input} holds no PEM certificate")
  endif()
  math(EXPR count "${count} + ${found}")
  foreach(block IN LISTS blocks)
    string(APPEND pem "${block}\n")
  endforeach()
endforeach()
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUTS} (${count} certificates); do not edit.\n"
     "#include \"integrations/auth/trust_roots.h\"\n\nnamespace kelvo::trust {\n\n"
     "std::string_view ${FUNCTION}() {\n"
     "  static constexpr char kRoots[] = R\"KELVO_ROOTS(${pem})KELVO_ROOTS\";\n"
     "  return {kRoots, sizeof kRoots - 1};\n}\n\n}  // namespace kelvo::trust\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
