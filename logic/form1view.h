#pragma once

#include <string>

namespace clockwatch {

// What the model can do to the window. Texts are UTF-8.
class Form1View {
 public:
  virtual ~Form1View() = default;
  virtual void SetLabel1Caption(const std::string& text) = 0;
  virtual void SetCommand1Caption(const std::string& text) = 0;
  virtual void SetCommand1Visible(bool visible) = 0;
  virtual void SetForm1Caption(const std::string& text) = 0;
};

}  // namespace clockwatch
