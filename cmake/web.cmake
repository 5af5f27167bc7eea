# web.cmake: the browser build (scripts/build-web.sh, through emcmake): the same pattern and shell
# on emscripten's SDL 1.2 and its fixed-function GL emulation over WebGL, with the project's own
# page. Produces index.html, lumevra.js and lumevra.wasm in the build folder.
add_executable(lumevra app/main_web.cpp app/emscripten_fixes.cpp)
target_link_libraries(lumevra PRIVATE lumevra_shell lumevra_pattern)
set_target_properties(lumevra PROPERTIES SUFFIX .js)
target_link_options(lumevra PRIVATE
  -sLEGACY_GL_EMULATION            # glBegin/glEnd, glColor3f and the matrix stack over WebGL
  -sGL_UNSAFE_OPTS=0               # no shortcuts that skip GL state changes
  -sEXIT_RUNTIME                   # exit() flushes standard output to the page
  -Wl,--wrap=SDL_SetVideoMode      # reports a missing WebGL context (app/emscripten_fixes.cpp)
  -Wl,--wrap=SDL_Quit)
configure_file(app/index.html index.html COPYONLY)
