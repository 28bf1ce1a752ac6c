# cmake -DINPUT=<jar> -DOUTPUT=<cpp> -P embed_jar.cmake: writes the jar's bytes as the
# definition of tarvelin::minecraft::embedded_lock_jar().
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']*',){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from the lock mod's jar at build time.\n"
  "#include <string_view>\n\n"
  "namespace tarvelin::minecraft {\n"
  "namespace { constexpr char kLockJar[${size}] = {\n${bytes}\n}; }\n"
  "std::string_view embedded_lock_jar() { return {kLockJar, ${size}}; }\n"
  "}  // namespace tarvelin::minecraft\n")
