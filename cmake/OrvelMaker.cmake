# The maker's built-in values, for the Linux project and the Windows one
# alike. A maker's build sets them at configure time.
set(ORVEL_RELEASE_HOST "downloads.orvel.example" CACHE STRING "host that serves the release manifests")
set(ORVEL_PDF_PUBLIC_KEY "v6SC29EWA8tnntOi77ujicI4tU26h24sJzrxeCz8cCA" CACHE STRING "PDF app release key (URL-safe Base64)")
set(ORVEL_IMAGE_PUBLIC_KEY "-a983Cz2x8EoqhA4f6bGTdYx4bTJoOttA50Ekzd4qaA" CACHE STRING "image app release key (URL-safe Base64)")
set(ORVEL_HOME_PAGE_PREFIX "https://orvel.example/" CACHE STRING "prefix of the pages open_url may open")

# The values of the test build: a loopback release server reached through a
# loopback proxy, and keys derived from the test seeds of tests/support
# (0x11 for the PDF app, 0x22 for the image app).
set(ORVEL_TEST_RELEASE_HOST "downloads.orvel.test")
set(ORVEL_TEST_PDF_PUBLIC_KEY "0EqyMnQrtKs6E2i9RhXk5tAiSrcaAWuvhSCjMsl3hzc")
set(ORVEL_TEST_IMAGE_PUBLIC_KEY "oJql9HpnWYAv-VX43C0qFKXJnSO-l_hkEn_5ODRVpPA")
