/*
 * Looks the selector up once and clicks with raw WebDriver commands; unlike Launcher::click it
 * neither waits nor tries again, so the element must already be there.
 */
#include "element_click.h"

#include <gtest/gtest.h>

namespace bm::e2e {

void press(Launcher& app, const std::string& selector) {
  json::Value find = json::Value::object();
  find.add("using", "css selector");
  find.add("value", selector);
  const std::string session = "/session/" + app.driver().session();
  Result<json::Value> element = app.driver().command("POST", session + "/element", &find);
  ASSERT_OK(element);
  const json::Value* id = element->find("element-6066-11e4-a52e-4f735466cecf");
  ASSERT_TRUE(id && id->is_string()) << element->dump();
  // WebDriver wants a JSON object as the body even without parameters.
  json::Value none = json::Value::object();
  ASSERT_OK(
      app.driver().command("POST", session + "/element/" + id->as_string() + "/click", &none));
}

}  // namespace bm::e2e
