# web.cmake: the browser build (scripts/build-web.sh, through emcmake): the same pattern and shell
# on emscripten's SDL 1.2 and its fixed-function GL emulation over WebGL, with the project's own
# page. Produces index.html, lumevra.js and lumevra.wasm in the build folder, and
# single-file/lumevra.html: the same page with the program, its WebAssembly included, inside.
set(web_sources app/main_web.cpp app/emscripten_fixes.cpp)
set(web_link_options
  -sLEGACY_GL_EMULATION            # glBegin/glEnd, glColor3f and the matrix stack over WebGL
  -sGL_UNSAFE_OPTS=0               # no shortcuts that skip GL state changes
  -sEXIT_RUNTIME                   # exit() flushes standard output to the page
  -sINVOKE_RUN=0                   # the page calls main once the visitor has read the warning
  -sEXPORTED_RUNTIME_METHODS=callMain
  -Wl,--wrap=SDL_SetVideoMode      # reports a missing WebGL context (app/emscripten_fixes.cpp)
  -Wl,--wrap=SDL_Quit)

add_executable(lumevra ${web_sources})
target_link_libraries(lumevra PRIVATE lumevra_shell lumevra_pattern)
set_target_properties(lumevra PROPERTIES SUFFIX .js)
target_link_options(lumevra PRIVATE ${web_link_options})
configure_file(app/index.html index.html COPYONLY)

# The single file is emscripten's own HTML output with the page as its shell: the page's one
# script element that loads lumevra.js becomes the place where the program goes. It has a folder
# of its own because emscripten writes, and then removes, a lumevra.js beside it.
set(program_script "<script src=\"lumevra.js\"></script>")
file(READ app/index.html page)
string(FIND "${page}" "${program_script}" program_script_at)
if(program_script_at EQUAL -1)
  message(FATAL_ERROR "app/index.html has no ${program_script} for the single file to replace")
endif()
string(REPLACE "${program_script}" "{{{ SCRIPT }}}" single_file_shell "${page}")
file(WRITE ${CMAKE_BINARY_DIR}/single-file-shell.html "${single_file_shell}")

add_executable(lumevra_single_file ${web_sources})
target_link_libraries(lumevra_single_file PRIVATE lumevra_shell lumevra_pattern)
set_target_properties(lumevra_single_file PROPERTIES OUTPUT_NAME lumevra SUFFIX .html
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/single-file
  LINK_DEPENDS ${CMAKE_BINARY_DIR}/single-file-shell.html)
target_link_options(lumevra_single_file PRIVATE ${web_link_options} -sSINGLE_FILE
  -sMINIFY_HTML=0 "SHELL:--shell-file ${CMAKE_BINARY_DIR}/single-file-shell.html")
