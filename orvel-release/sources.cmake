# The release library's source files, for the Linux project and the Windows
# one alike: the portable ones, the trust-store setting for the system
# (posix or win) and the SHA-512 behind the streaming seam (openssl or sodium).
function(orvel_release_sources out os digest)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/src)
  set(${out}
    ${dir}/http_client.cpp
    ${dir}/http_proxy.cpp
    ${dir}/http_status.cpp
    ${dir}/http_trust_${os}.cpp
    ${dir}/manifest.cpp
    ${dir}/version.cpp
    ${dir}/verify.cpp
    ${dir}/verify_digest_${digest}.cpp
    ${dir}/download.cpp
    ${dir}/trailing_digest.cpp
    ${dir}/url_resolve.cpp
    ${dir}/text.cpp
    PARENT_SCOPE)
endfunction()
