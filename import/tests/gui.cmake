# The wizard driven through its real window (offscreen), with the sample
# database and data files.
add_executable(import_wizard_tests WizardTest.cpp)
target_link_libraries(import_wizard_tests PRIVATE import_gui sample_data test_db qt_gtest_main Qt6::Sql)
gtest_discover_tests(import_wizard_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS db)
