# quorin_qt_hygiene(<target>...)
#
# Qt's stricter forms for the sources of a production target (PRIVATE: the
# tests, and other targets that include its headers, keep Qt's defaults):
#   QT_NO_CAST_FROM_ASCII          no char or char* becomes a QChar or QString
#                                  unseen: a literal says its encoding
#                                  (QStringLiteral, QLatin1String,
#                                  QLatin1Char, u'x')
#   QT_NO_CAST_TO_ASCII            no QString becomes bytes unseen
#   QT_NO_URL_CAST_FROM_STRING     no text becomes a QUrl unseen
#   QT_NO_FOREACH                  range-for only
#   QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
#                                  a connection whose slot would narrow an
#                                  argument does not compile
#   QT_USE_QSTRINGBUILDER          a chain of "+" on texts builds one QString
#                                  in one allocation; `auto` on such a chain
#                                  holds the builder and references to its
#                                  parts, not a QString: name the type
include_guard(GLOBAL)

function(quorin_qt_hygiene)
  if(NOT ARGN)
    message(FATAL_ERROR "quorin_qt_hygiene: no target given")
  endif()
  foreach(target IN LISTS ARGN)
    target_compile_definitions(${target} PRIVATE
      QT_NO_CAST_TO_ASCII
      QT_NO_URL_CAST_FROM_STRING
      QT_NO_FOREACH
      QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
      QT_USE_QSTRINGBUILDER
      QT_NO_CAST_FROM_ASCII)
  endforeach()
endfunction()
