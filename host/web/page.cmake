# build/web/index.html: sdcserve's page (host/serve/page/index.html) with its
# converter in the browser. cmake -DIN=... -DOUT=... -P page.cmake
file(READ ${IN} page)
set(server "<meta name=\"sdc-converter\" content=\"server\">")
string(FIND "${page}" "${server}" at)
if(at LESS 0)
  message(FATAL_ERROR "${IN} has no ${server}")
endif()
string(REPLACE "${server}" "<meta name=\"sdc-converter\" content=\"browser\">" page "${page}")
file(WRITE ${OUT} "${page}")
