# Data files travel beside the executable in bin/data: fonts, configuration,
# pinned certificates. Fonts and icons are fetched by scripts/setup into
# data/fonts and data/icons; the icons themselves are compiled into the UI
# module, so only their licence travels.
set(NP_DATA_OUTPUT_DIR ${CMAKE_BINARY_DIR}/bin/data)
set(NP_DEV_CERT_DIR ${CMAKE_BINARY_DIR}/dev-certs)

# The default build talks to the local contract backend. Its certificate is
# made once per build tree and is the only one the application pins; the key
# stays in the build tree, outside the data files. It also names the object-
# store hosts, which a development build sends to this backend.
# And the speech service's streaming hosts of the build's pattern, which the
# default build reaches through the backend's tunnel: a few regions by name,
# and every region when the region sits in the first label.
set(NP_DEV_SPEECH_NAMES "")
foreach(region IN ITEMS us-east-1 us-west-2 us-gov-west-1 ca-central-1 eu-west-2)
  string(REPLACE "{region}" "${region}" host "${NP_DICTATION_STREAM_HOST_PATTERN}")
  string(APPEND NP_DEV_SPEECH_NAMES ",DNS:${host}")
endforeach()
if(NP_DICTATION_STREAM_HOST_PATTERN MATCHES "^[a-z0-9-]*\\{region\\}[a-z0-9-]*(\\..+)$")
  string(APPEND NP_DEV_SPEECH_NAMES ",DNS:*${CMAKE_MATCH_1}")
endif()
set(NP_DEV_CERT ${NP_DEV_CERT_DIR}/local-backend.pem)
set(NP_DEV_KEY ${NP_DEV_CERT_DIR}/local-backend.key)
add_custom_command(
  OUTPUT ${NP_DEV_CERT} ${NP_DEV_KEY}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NP_DEV_CERT_DIR}
  COMMAND openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
          -days 3650 -subj /CN=localhost
          -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1,DNS:s3.${NP_S3_SERVICE_DOMAIN},DNS:*.s3.${NP_S3_SERVICE_DOMAIN},DNS:s3.us-east-1.${NP_S3_SERVICE_DOMAIN},DNS:*.s3.us-east-1.${NP_S3_SERVICE_DOMAIN}${NP_DEV_SPEECH_NAMES}"
          -addext "basicConstraints=critical,CA:TRUE"
          -keyout ${NP_DEV_KEY} -out ${NP_DEV_CERT}
  COMMENT "Generating the local contract backend's certificate"
  VERBATIM)

file(GLOB_RECURSE NP_DATA_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/data/*)
list(FILTER NP_DATA_SOURCES EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/data/icons/.*\\.svg$")
set(NP_DATA_OUTPUTS "")
foreach(src IN LISTS NP_DATA_SOURCES)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/data ${src})
  set(dst ${NP_DATA_OUTPUT_DIR}/${rel})
  add_custom_command(OUTPUT ${dst}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${dst}
    DEPENDS ${src} VERBATIM)
  list(APPEND NP_DATA_OUTPUTS ${dst})
endforeach()

if(NP_PINNED_CERTS_DIR)
  file(GLOB NP_RELEASE_CERTS ${NP_PINNED_CERTS_DIR}/*.pem)
  foreach(src IN LISTS NP_RELEASE_CERTS)
    get_filename_component(name ${src} NAME)
    set(dst ${NP_DATA_OUTPUT_DIR}/certs/${name})
    add_custom_command(OUTPUT ${dst}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${dst}
      DEPENDS ${src} VERBATIM)
    list(APPEND NP_DATA_OUTPUTS ${dst})
  endforeach()
else()
  set(dst ${NP_DATA_OUTPUT_DIR}/certs/local-backend.pem)
  add_custom_command(OUTPUT ${dst}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${NP_DEV_CERT} ${dst}
    DEPENDS ${NP_DEV_CERT} VERBATIM)
  list(APPEND NP_DATA_OUTPUTS ${dst})
endif()

add_custom_target(np_data ALL DEPENDS ${NP_DATA_OUTPUTS} ${NP_DEV_CERT} ${NP_DEV_KEY})
