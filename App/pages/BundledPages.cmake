# The pages the web windows show while a server page loads or when it cannot
# be reached, served as qrc:/pages/<name>.html. They share one frame
# (page.html.in); each page names its language, title, picture and texts, and
# its buttons as triples of id, command sent to the window and label, the
# first one the primary.
function(nimbra_bundled_page name lang title picture heading message)
  set(PAGE_LANG "${lang}")
  set(PAGE_TITLE "${title}")
  set(PAGE_HEADING "${heading}")
  set(PAGE_MESSAGE "${message}")
  if(picture STREQUAL "spinner")
    set(PAGE_PICTURE "<div class=\"spinner\"></div>")
  else()
    set(PAGE_PICTURE "<div class=\"mark\">!</div>")
  endif()
  set(PAGE_ACTIONS "")
  set(PAGE_SCRIPT "")
  set(buttons ${ARGN})
  if(buttons)
    set(class " class=\"primary\"")
    set(PAGE_ACTIONS "<div class=\"actions\">")
    while(buttons)
      list(POP_FRONT buttons id command label)
      string(APPEND PAGE_ACTIONS "\n<button id=\"${id}\"${class} onclick=\"send('${command}')\">${label}</button>")
      set(class "")
    endwhile()
    string(APPEND PAGE_ACTIONS "\n</div>")
    set(PAGE_SCRIPT [[<script>
  // Tells the window; the object is missing only when the page is shown outside it.
  function send(name) { if (window.jsToNative) window.jsToNative(name, "{}"); }
</script>]])
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/pages/${name}.html)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/pages/page.html.in ${page} @ONLY)
  set(NIMBRA_BUNDLED_PAGES ${NIMBRA_BUNDLED_PAGES} ${page} PARENT_SCOPE)
endfunction()

set(NIMBRA_BUNDLED_PAGES "")

nimbra_bundled_page(wait_en en "Loading" spinner "Loading…" "Connecting to the server.")
nimbra_bundled_page(wait_cn zh-CN "正在加载" spinner "正在加载…" "正在连接服务器。")
nimbra_bundled_page(error_en en "Cannot connect" mark "The sign-in page cannot be reached"
  "The server is not available. Check the network and the server address, then try again."
  reload ReloadLoginView "Try again" settings ShowLoginSettingWnd "Settings")
nimbra_bundled_page(error_cn zh-CN "无法连接" mark "无法打开登录页面" "服务器暂时不可用。请检查网络和服务器地址后重试。"
  reload ReloadLoginView "重试" settings ShowLoginSettingWnd "设置")
nimbra_bundled_page(main_error_en en "Cannot connect" mark "The page cannot be reached"
  "The server is not available. Check the network, then try again." refresh Refresh "Try again")
nimbra_bundled_page(main_error_cn zh-CN "无法连接" mark "无法打开页面" "服务器暂时不可用。请检查网络后重试。"
  refresh Refresh "重试")
